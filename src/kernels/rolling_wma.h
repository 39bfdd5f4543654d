// Rolling linearly weighted mean, divided once more by the valid count.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace lirn {

// For a window of L rows the rows get the weights 1..L from the oldest to the row itself (missing
// rows keep their place); the result is the sum over valid rows of (weight / D) * value, D = L(L+1)/2,
// divided by the valid count c, so a full window of valid values gives the weighted mean divided by
// L. NaN when c is 0. Recomputed on every row (rows x window work). Faults "window must be >= 0."
// for a negative window on a non-empty input. (Window semantics: see rolling_sum_mean.h.)
void rolling_wma(std::span<const double> values, std::int32_t window, std::span<double> out);
std::vector<double> rolling_wma(std::span<const double> values, std::int32_t window);

}  // namespace lirn
