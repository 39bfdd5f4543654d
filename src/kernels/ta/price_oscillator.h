// Price oscillators after TA-Lib's APO and PPO over simple moving averages.
#pragma once
#include <cstddef>
#include <span>

#include "kernels/ta/ta_error.h"

namespace lirn::ta {

// The shorter and the longer SMA of x (fast and slow may come in either order); the shorter one's
// refusal comes first. APO = short - long; PPO = (short - long) / long * 100, NaN where long is 0.
// Values from row max(fast, slow) - 1 on.
TaResult<Series> apo(std::span<const double> x, std::size_t fast, std::size_t slow);
TaResult<Series> ppo(std::span<const double> x, std::size_t fast, std::size_t slow);

}  // namespace lirn::ta
