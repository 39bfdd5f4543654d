// Aroon up and down after TA-Lib's AROON: how recent the highest high and lowest low of a window are.
#pragma once
#include <cstddef>
#include <span>

#include "kernels/ta/ta_error.h"

namespace lirn::ta {

struct AroonLines {
  Series up;
  Series down;
};

// Over the last period + 1 rows: up = (period - rows since the highest high) * (100 / period), down
// likewise with the lowest low; the newest of equal extremes counts; NaN where the window holds a NaN.
// period >= 2, high and low of one length; values from row period on.
std::size_t aroon_lookback(std::size_t period);
TaResult<AroonLines> aroon(std::span<const double> high, std::span<const double> low, std::size_t period);

}  // namespace lirn::ta
