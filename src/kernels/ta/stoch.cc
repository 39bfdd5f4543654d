#include "kernels/ta/stoch.h"

#include <algorithm>
#include <cmath>

#include "kernels/ta/input_lengths.h"
#include "kernels/ta/window_extremes.h"

namespace lirn::ta {

std::size_t stoch_lookback(const StochParams& p) {
  const std::size_t raw = p.fast_k == 0 ? 0 : p.fast_k - 1;
  return sat_add(sat_add(raw, ma_lookback(p.slow_k, p.slow_k_ma)), ma_lookback(p.slow_d, p.slow_d_ma));
}

namespace {

// Slow %K and %D as simple averages (the usual case) in one pass over raw %K (raw[0] stands on row
// raw_start), written straight into the lines from row `lookback` on. Each running total steps as
// sma's does (add the newest, read, drop the oldest) and a period of 1 passes its input through, as
// moving_average does, so the values are moving_average's to the last bit. %D reads the %K values
// it averages back from its own line, where they are written from the row each first exists.
void slow_sma_lines(std::span<const double> raw, std::size_t raw_start, std::size_t k_period, std::size_t d_period,
                    std::size_t lookback, StochLines& lines) {
  const std::size_t n = lines.slow_k.size();
  const std::size_t k_first = raw_start + k_period - 1;  // the first row with a slow %K
  double* slow_k = lines.slow_k.data();
  double* slow_d = lines.slow_d.data();
  const double kp = static_cast<double>(k_period), dp = static_cast<double>(d_period);
  double k_total = 0.0, d_total = 0.0;
  for (std::size_t i = raw_start; i < k_first; ++i) k_total += raw[i - raw_start];
  for (std::size_t i = k_first; i < n; ++i) {
    double k = raw[i - raw_start];
    if (k_period > 1) {
      k_total += k;
      k = k_total / kp;
      k_total -= raw[i + 1 - k_period - raw_start];
    }
    slow_k[i] = k;
    if (i + 1 < k_first + d_period) {
      d_total += k;
      continue;
    }
    double d = k;
    if (d_period > 1) {
      d_total += k;
      d = d_total / dp;
      d_total -= slow_k[i + 1 - d_period];
    }
    slow_d[i] = d;
  }
  // %K exists before the first %D, but the lines start together.
  std::fill(slow_k + k_first, slow_k + std::min(lookback, n), std::nan(""));
}

}  // namespace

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
  Series raw(n - raw_start);
  for_each_window_high_low(high, low, p.fast_k, [&](std::size_t i, double highest, double lowest, bool nan) {
    // A window without a positive range (also one holding a NaN high or low) stands at the middle.
    const double range = highest - lowest;
    raw[i - raw_start] = !nan && range > 0.0 ? (close[i] - lowest) / (range / 100.0) : 50.0;
  });
  StochLines lines{nan_series(n), nan_series(n)};
  if (p.slow_k_ma == MaType::Sma && p.slow_d_ma == MaType::Sma) {
    slow_sma_lines(raw, raw_start, p.slow_k, p.slow_d, lookback, lines);
    return lines;
  }
  auto slow_k = moving_average(raw, p.slow_k, p.slow_k_ma);
  if (!slow_k) return std::unexpected(slow_k.error());
  const std::size_t k_start = ma_lookback(p.slow_k, p.slow_k_ma);
  auto slow_d = moving_average(std::span<const double>(*slow_k).subspan(k_start), p.slow_d, p.slow_d_ma);
  if (!slow_d) return std::unexpected(slow_d.error());
  const std::size_t d_start = raw_start + k_start;
  for (std::size_t i = lookback; i < n; ++i) {
    lines.slow_k[i] = (*slow_k)[i - raw_start];
    lines.slow_d[i] = (*slow_d)[i - d_start];
  }
  return lines;
}

}  // namespace lirn::ta
