// Keeps a correlation computed from rounded sums inside its range.
#pragma once

namespace lirn {

// A correlation rounded past ±1 (running sums keep the rounding of the rows that have left them) is
// ±1; NaN stays NaN.
inline double bound_correlation(double r) { return r > 1.0 ? 1.0 : r < -1.0 ? -1.0 : r; }

}  // namespace lirn
