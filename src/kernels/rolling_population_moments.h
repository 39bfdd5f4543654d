// Rolling population skewness and excess kurtosis, recomputed in two passes over every window.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace lirn {

// Over the finite values of each row's window (NaN and infinities skipped; window semantics as in
// rolling_sum_mean.h, a negative window counting as expanding): the mean first, then the central
// moments m2, m3, m4 divided by the count k. NaN with fewer than 3 (skewness) or 4 (kurtosis) values,
// when m2 <= 0, or when m2 is not above the square of the mean absolute value times 2^-52 (a window
// that is constant up to rounding). No bias correction; kurtosis is m4 / m2^2 - 3.
std::vector<double> rolling_population_skew(std::span<const double> values, std::int32_t window);
std::vector<double> rolling_population_kurt(std::span<const double> values, std::int32_t window);

}  // namespace lirn
