// MACD after TA-Lib's definition: the difference of two EMAs, its signal EMA and the histogram.
#pragma once
#include <cstddef>
#include <span>

#include "kernels/ta/ta_error.h"

namespace lirn::ta {

struct MacdLines {
  Series line;
  Series signal;
  Series histogram;
};

// The larger of fast and slow serves as the slow period. Both averages start at row slow - 1: the slow
// one seeded with the mean of the first slow values, the fast one with the mean of the fast values
// ending there. The signal is the EMA of the line seeded with the mean of its first signal values.
// fast and slow >= 2, signal >= 1; all three lines hold x.size() values, NaN before row slow + signal - 2.
std::size_t macd_lookback(std::size_t fast, std::size_t slow, std::size_t signal);
TaResult<MacdLines> macd(std::span<const double> x, std::size_t fast, std::size_t slow, std::size_t signal);

}  // namespace lirn::ta
