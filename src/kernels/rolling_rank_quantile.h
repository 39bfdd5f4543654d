// Rolling percentile rank of the current value and rolling quantile (median at q = 0.5).
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace lirn {

// Percentile rank of the row's own value among the window's valid values, in (0, 1]:
// (below + (equal + 1) / 2) / n, ties sharing the average of their positions; NaN when the row's
// value is missing. Faults "window must be >= 0." for a negative window on a non-empty input.
// (Window semantics: see rolling_sum_mean.h.)
void rolling_rank(std::span<const double> values, std::int32_t window, std::span<double> out);
std::vector<double> rolling_rank(std::span<const double> values, std::int32_t window);

// The q-quantile of the window's valid values with linear interpolation between the order statistics
// around (n - 1) * q; NaN when the window has no valid value. Faults "q must be in [0, 1]." (checked
// first, also for an empty input), then "window must be >= 0." for a non-empty input.
void rolling_quantile(std::span<const double> values, std::int32_t window, double q, std::span<double> out);
std::vector<double> rolling_quantile(std::span<const double> values, std::int32_t window, double q);

}  // namespace lirn
