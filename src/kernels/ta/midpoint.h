// Window midpoints after TA-Lib's MIDPOINT and MIDPRICE.
#pragma once
#include <cstddef>
#include <span>

#include "kernels/ta/ta_error.h"

namespace lirn::ta {

// (highest + lowest) / 2 of the last period values, NaN where the window holds a NaN; period >= 1.
std::size_t midpoint_lookback(std::size_t period);
TaResult<Series> midpoint(std::span<const double> x, std::size_t period);

// (highest high + lowest low) / 2 over the last period rows. Checks the period, then the lengths,
// then the length against the period.
TaResult<Series> midprice(std::span<const double> high, std::span<const double> low, std::size_t period);

}  // namespace lirn::ta
