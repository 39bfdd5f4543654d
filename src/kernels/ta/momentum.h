// Momentum indicators after TA-Lib's definitions: RSI with Wilder smoothing.
#pragma once
#include <cstddef>
#include <span>

#include "kernels/ta/ta_error.h"

namespace lirn::ta {

// 100 * gain / (gain + loss) of Wilder-smoothed one-row moves, seeded with the plain means of the
// first period moves; 0.0 where gain + loss is within 1e-8 of zero. period >= 2.
std::size_t rsi_lookback(std::size_t period);
TaResult<Series> rsi(std::span<const double> x, std::size_t period);

}  // namespace lirn::ta
