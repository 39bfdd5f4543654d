// Rolling mean absolute deviation about the window mean.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace lirn {

// Sum of |v - mean| over the window's valid values divided by their count, recomputed from the window
// on every row (rows x window work); NaN when the window has no valid value. Faults "window must be
// >= 0." for a negative window on a non-empty input. (Window semantics: see rolling_sum_mean.h.)
void rolling_mad(std::span<const double> values, std::int32_t window, std::span<double> out);
std::vector<double> rolling_mad(std::span<const double> values, std::int32_t window);

}  // namespace lirn
