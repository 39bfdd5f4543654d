// The slow stochastic oscillator after TA-Lib's STOCH: raw %K, then slow %K and slow %D averages.
#pragma once
#include <cstddef>
#include <span>

#include "kernels/ta/ma_type.h"
#include "kernels/ta/ta_error.h"

namespace lirn::ta {

struct StochLines {
  Series slow_k;
  Series slow_d;
};

struct StochParams {
  std::size_t fast_k = 5;
  std::size_t slow_k = 3;
  MaType slow_k_ma = MaType::Sma;
  std::size_t slow_d = 3;
  MaType slow_d_ma = MaType::Sma;
};

// Raw %K = 100 (close - lowest low) / (highest high - lowest low) over the last fast_k rows; 50 where the
// range is not above 0, NaN included (a window holding a NaN high or low has a NaN range); NaN where the
// close is NaN and the range positive. Slow %K averages raw %K, slow %D averages slow %K, each as its
// moving average carries a NaN. Every period >= 1; high, low and close of one length.
std::size_t stoch_lookback(const StochParams& p);
TaResult<StochLines> stoch(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                           const StochParams& p);

}  // namespace lirn::ta
