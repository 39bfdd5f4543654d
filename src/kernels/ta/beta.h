// Beta of one series' one-row returns on another's over a rolling window.
#pragma once
#include <cstddef>
#include <span>

#include "kernels/ta/ta_error.h"

namespace lirn::ta {

// Row t (from period on) holds the least-squares slope of y's returns on x's returns over rows
// t - period + 1 .. t, from running sums updated by fused multiply-adds; 0 where the denominator is
// below 1e-14 in magnitude. A return is (s[t] - s[t-1]) / s[t-1], 0 where |s[t-1]| < 1e-14. All NaN
// when period is 0 or x has no more rows than the period; a y shorter than x is refused then.
TaResult<Series> beta(std::span<const double> x, std::span<const double> y, std::size_t period);

}  // namespace lirn::ta
