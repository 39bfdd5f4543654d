#include "kernels/ta/macd.h"

#include <algorithm>

#include "kernels/ta/average.h"

namespace lirn::ta {

std::size_t macd_lookback(std::size_t fast, std::size_t slow, std::size_t signal) {
  const std::size_t longer = std::max(fast, slow);
  return sat_add(ema_lookback(longer), ema_lookback(signal));
}

TaResult<MacdLines> macd(std::span<const double> x, std::size_t fast, std::size_t slow, std::size_t signal) {
  if (slow < fast) std::swap(fast, slow);
  if (fast < 2) return std::unexpected(period_below(fast, 2));
  if (signal < 1) return std::unexpected(period_below(signal, 1));
  const std::size_t lookback = macd_lookback(fast, slow, signal);
  const std::size_t n = x.size();
  if (too_short_for(lookback, n)) return std::unexpected(too_short_error(lookback, n));

  // Both averages first exist at row slow - 1, each seeded with the mean of its last period values
  // there; the signal is seeded with the mean of the first `signal` line values.
  const std::size_t start = slow - 1;
  const double kf = ema_factor(fast), ks = ema_factor(slow), kg = ema_factor(signal);
  double f = 0.0, s = 0.0;
  for (std::size_t i = 0; i < slow; ++i) s += x[i];
  for (std::size_t i = slow - fast; i < slow; ++i) f += x[i];
  s /= static_cast<double>(slow);
  f /= static_cast<double>(fast);

  MacdLines lines{nan_series(n), nan_series(n), nan_series(n)};
  double g = 0.0;
  for (std::size_t i = start; i < n; ++i) {
    if (i > start) {
      f = (x[i] - f) * kf + f;
      s = (x[i] - s) * ks + s;
    }
    const double line = f - s;
    if (i < lookback) {
      g += line;
      continue;
    }
    if (i == lookback) {
      g = (g + line) / static_cast<double>(signal);
    } else if (signal == 1) {
      g = line;  // a factor of 1 keeps only the newest value, without rounding through the update
    } else {
      g = (line - g) * kg + g;
    }
    lines.line[i] = line;
    lines.signal[i] = g;
    lines.histogram[i] = line - g;
  }
  return lines;
}

}  // namespace lirn::ta
