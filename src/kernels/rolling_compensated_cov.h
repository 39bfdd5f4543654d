// Rolling sample covariance from Kahan-compensated running means.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace lirn {

// Over the window rows where neither x nor y is NaN (n pairs): (mean(xy) - mean(x) mean(y)) n / (n - 1),
// each mean a running sum with one compensation term for entering and another for leaving values,
// the pair count a compensated running sum of 0/1 flags. NaN with fewer than 2 pairs. The leaving row
// is row i - window, so window 0 removes each row right after adding it (NaN on every row); a window
// longer than the series is expanding. An infinite value (or product) is kept out of the sums and
// makes the rows NaN while it is in the window. Faults when x and y differ in length.
std::vector<double> rolling_compensated_cov(std::span<const double> x, std::span<const double> y, std::int32_t window);

}  // namespace lirn
