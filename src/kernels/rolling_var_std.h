// Rolling sample variance and standard deviation, and the compensated variance with a caller-given correction.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace lirn {

// Sample variance (divisor n - 1) of the window's valid values, or its square root when `std` is set;
// NaN with fewer than 2 valid values or while an infinity is in the window. Window 2 is the closed
// form 0.5 * (x[i] - x[i-1])^2; otherwise a running Welford state whose tiny variances (relative to
// the mean square) are snapped to 0 or recomputed from the window. Faults "window must be >= 0." for
// a negative window on a non-empty input. (Window semantics: see rolling_sum_mean.h.)
void rolling_var_std(std::span<const double> values, std::int32_t window, bool std, std::span<double> out);
std::vector<double> rolling_var_std(std::span<const double> values, std::int32_t window, bool std);

// Variance of the window's valid values with divisor n - ddof, from a compensated Welford state;
// NaN when n < 1, n <= ddof or an infinity is in the window; exactly 0 when all valid values are
// equal. A window of 0 or below is expanding; there is no precondition.
void rolling_var_ddof(std::span<const double> values, std::int32_t window, std::int32_t ddof, std::span<double> out);
std::vector<double> rolling_var_ddof(std::span<const double> values, std::int32_t window, std::int32_t ddof);

}  // namespace lirn
