// Bollinger bands after TA-Lib's BBANDS with a simple moving average as the middle band.
#pragma once
#include <cstddef>
#include <span>

#include "kernels/ta/ta_error.h"

namespace lirn::ta {

struct Bands {
  Series upper;
  Series middle;
  Series lower;
};

// middle = SMA(x, period); upper/lower = middle +/- dev * population standard deviation of the same
// window, taken as 0 where the variance is not above 1e-8. period >= 1.
std::size_t bbands_lookback(std::size_t period);
TaResult<Bands> bbands(std::span<const double> x, std::size_t period, double dev_up, double dev_down);

}  // namespace lirn::ta
