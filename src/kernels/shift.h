// Shifting a series by a number of rows: the kernels behind Ref and Delta.
#pragma once
#include <cstdint>
#include <span>

namespace lirn {

// out[i] = values[i - n] (Ref), or values[i] - values[i - n] with `delta` (Delta), where row i - n
// exists, else NaN: a positive n reads earlier rows, a negative n later ones. n = 0 refers to the first
// row: values[0], or values[i] - values[0]. out must be as long as values and must not overlap them.
void shift_rows(std::span<const double> values, std::int32_t n, bool delta, std::span<double> out);

}  // namespace lirn
