// Rolling least-squares fit of the values against their row position: slope, R-squared and residual.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace lirn {

// Each fits y = a + b * t over the window's valid values. Expanding (window 0): t is the 1-based row
// number. Windowed: t counts within the window, the row itself at t = window (at t = the series'
// length when the window is longer than the series). A window holding an
// infinity gives NaN until it leaves. Fault "window must be >= 0." for a negative window on a
// non-empty input. (Window semantics: see rolling_sum_mean.h.)

// The slope b; NaN with fewer than two valid values.
void rolling_slope(std::span<const double> values, std::int32_t window, std::span<double> out);
std::vector<double> rolling_slope(std::span<const double> values, std::int32_t window);

// The coefficient of determination r^2 (r kept within [-1, 1]); NaN with fewer than 2 valid values,
// when either series has no spread, or (windowed form only) when the window's sample standard deviation
// is at most 2e-5.
void rolling_rsquare(std::span<const double> values, std::int32_t window, std::span<double> out);
std::vector<double> rolling_rsquare(std::span<const double> values, std::int32_t window);

// The residual of the row's own value from the fit; NaN when the row's value is missing.
void rolling_resi(std::span<const double> values, std::int32_t window, std::span<double> out);
std::vector<double> rolling_resi(std::span<const double> values, std::int32_t window);

}  // namespace lirn
