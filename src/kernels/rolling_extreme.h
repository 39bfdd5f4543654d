// Rolling maximum and minimum, and the window position of the extreme.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace lirn {

// Largest (`max` set) or smallest valid value of the window; NaN when it has none. A missing value at
// row i does not make row i NaN. Faults "window must be >= 0." for a negative window on a non-empty
// input. (Window semantics: see rolling_sum_mean.h.)
void rolling_max_min(std::span<const double> values, std::int32_t window, bool max, std::span<double> out);
std::vector<double> rolling_max_min(std::span<const double> values, std::int32_t window, bool max);

// 1-based position, counted from the window's first row, of the earliest missing row of the window
// when it has one, else of the earliest row holding the window's maximum (`max` set) or minimum;
// NaN when the window has no valid value. Same fault as rolling_max_min.
void rolling_arg_extreme(std::span<const double> values, std::int32_t window, bool max, std::span<double> out);
std::vector<double> rolling_arg_extreme(std::span<const double> values, std::int32_t window, bool max);

}  // namespace lirn
