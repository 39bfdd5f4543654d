// Window statistics after TA-Lib's definitions: LINEARREG_SLOPE and CORREL.
#pragma once
#include <cstddef>
#include <span>

#include "kernels/ta/ta_error.h"

namespace lirn::ta {

// Least-squares slope per row over the last period values, from running sums (a NaN stays in them).
// period >= 2.
std::size_t linearreg_slope_lookback(std::size_t period);
TaResult<Series> linearreg_slope(std::span<const double> x, std::size_t period);

// The same fit with its intercept at the window's oldest row: the line is intercept + slope * k for
// k = 0 (oldest) .. period - 1 (newest). Same refusals and look-back as linearreg_slope.
struct LinearFit {
  Series slope;
  Series intercept;
};
TaResult<LinearFit> linearreg(std::span<const double> x, std::size_t period);

// Pearson correlation of x and y over the last period rows from running sums: 0.0 where either window
// is constant, NaN from the first NaN on (never a valid-looking 0), kept within [-1, 1]. period >= 1; y
// must have x's length.
std::size_t correl_lookback(std::size_t period);
TaResult<Series> correl(std::span<const double> x, std::span<const double> y, std::size_t period);

}  // namespace lirn::ta
