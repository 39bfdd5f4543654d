// TA-Lib's closeness tests: a value within 1e-8 of zero counts as zero.
#pragma once

namespace lirn::ta {

inline bool near_zero(double v) { return -0.00000001 < v && v < 0.00000001; }
inline bool near_zero_or_negative(double v) { return v < 0.00000001; }

}  // namespace lirn::ta
