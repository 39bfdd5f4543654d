#include "kernels/ta/stoch.h"

#include "kernels/ta/input_lengths.h"
#include "kernels/ta/window_extremes.h"

namespace lirn::ta {

std::size_t stoch_lookback(const StochParams& p) {
  const std::size_t raw = p.fast_k == 0 ? 0 : p.fast_k - 1;
  return sat_add(sat_add(raw, ma_lookback(p.slow_k, p.slow_k_ma)), ma_lookback(p.slow_d, p.slow_d_ma));
}

TaResult<StochLines> stoch(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                           const StochParams& p) {
  const std::size_t n = high.size();
  if (auto e = length_mismatch(n, {low.size(), close.size()})) return std::unexpected(*e);
  for (std::size_t period : {p.fast_k, p.slow_k, p.slow_d}) {
    if (period < 1) return std::unexpected(period_below(period, 1));
  }
  const std::size_t lookback = stoch_lookback(p);
  if (too_short_for(lookback, n)) return std::unexpected(too_short_error(lookback, n));

  const std::size_t raw_start = p.fast_k - 1;
  const auto highest = window_extreme_values(high, p.fast_k, true);
  const auto lowest = window_extreme_values(low, p.fast_k, false);
  Series raw(n - raw_start);
  for (std::size_t i = raw_start; i < n; ++i) {
    const double lo = lowest[i];
    const double range = highest[i] - lo;
    // A window without a positive range (also one whose range is NaN) stands at the middle.
    raw[i - raw_start] = range > 0.0 ? (close[i] - lo) / (range / 100.0) : 50.0;
  }
  auto slow_k = moving_average(raw, p.slow_k, p.slow_k_ma);
  if (!slow_k) return std::unexpected(slow_k.error());
  const std::size_t k_start = ma_lookback(p.slow_k, p.slow_k_ma);
  auto slow_d = moving_average(std::span<const double>(*slow_k).subspan(k_start), p.slow_d, p.slow_d_ma);
  if (!slow_d) return std::unexpected(slow_d.error());

  StochLines lines{nan_series(n), nan_series(n)};
  const std::size_t d_start = raw_start + k_start;
  for (std::size_t i = lookback; i < n; ++i) {
    lines.slow_k[i] = (*slow_k)[i - raw_start];
    lines.slow_d[i] = (*slow_d)[i - d_start];
  }
  return lines;
}

}  // namespace lirn::ta
