// Rolling bias-corrected skewness and excess kurtosis.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace lirn {

// Both shift the series by its first finite value rounded to an integer, keep Kahan-compensated
// running sums of the powers of the window's valid values, and give NaN while an infinity is in the
// window. Fault "window must be >= 0." for a negative window on a non-empty input.
// (Window semantics: see rolling_sum_mean.h.)

// Skewness; NaN with fewer than 3 valid values or a population variance at most 1e-14, exactly 0
// when all valid values of the window are equal.
void rolling_skew(std::span<const double> values, std::int32_t window, std::span<double> out);
std::vector<double> rolling_skew(std::span<const double> values, std::int32_t window);

// Excess kurtosis; NaN with fewer than 4 valid values or a population variance at most 1e-14,
// exactly -3 when all valid values of the window are equal.
void rolling_kurt(std::span<const double> values, std::int32_t window, std::span<double> out);
std::vector<double> rolling_kurt(std::span<const double> values, std::int32_t window);

}  // namespace lirn
