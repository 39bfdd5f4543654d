// Rolling sum, mean and valid count over a window of rows.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace lirn {

// Window semantics shared by every rolling kernel: the window of row i is rows max(0, i - window + 1)
// to i (the first rows use the partial window), window 0 is expanding (rows 0 to i), NaN is missing
// and skipped. Each kernel writes one result per input row into `out`, which must be exactly as long
// as the input and must not overlap it; the overload without `out` returns a new series.

// Sum (or mean when `mean` is set) of the window's valid values; NaN when there is none. An infinity
// in the window makes the result that infinity (NaN when both signs are present) until it leaves.
// Faults "window must be >= 0." for a negative window on a non-empty input.
void rolling_sum_mean(std::span<const double> values, std::int32_t window, bool mean, std::span<double> out);
std::vector<double> rolling_sum_mean(std::span<const double> values, std::int32_t window, bool mean);

// Number of valid values in the window, as a float (0 when there is none).
void rolling_count(std::span<const double> values, std::int32_t window, std::span<double> out);
std::vector<double> rolling_count(std::span<const double> values, std::int32_t window);

}  // namespace lirn
