// Rolling Pearson correlation and sample covariance of two series.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace lirn {

// Both kernels use the rows where x and y are both valid. They fault "x and y must have same
// length." and then "window must be >= 0.", also for empty inputs; a pair holding an infinity makes
// the result NaN while it is in the window. (Window semantics: see rolling_sum_mean.h.)

// Pearson correlation from running sums, kept within [-1, 1]; NaN with fewer than 2 pairs or when
// either series' sample standard deviation over the pairs is at most 2e-5.
void rolling_corr(std::span<const double> x, std::span<const double> y, std::int32_t window, std::span<double> out);
std::vector<double> rolling_corr(std::span<const double> x, std::span<const double> y, std::int32_t window);

// Sample covariance (Sxy - Sy * Sx / n) / (n - 1); NaN with fewer than 2 pairs.
void rolling_cov(std::span<const double> x, std::span<const double> y, std::int32_t window, std::span<double> out);
std::vector<double> rolling_cov(std::span<const double> x, std::span<const double> y, std::int32_t window);

}  // namespace lirn
