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

  // The outputs are allocated before any running value exists: a value that lives across a call is
  // kept on the stack, and a spilled average would put a store and a load on every step of its chain.
  MacdLines lines{nan_series(n), nan_series(n), nan_series(n)};
  // Both averages first exist at row slow - 1, each seeded with the mean of its last period values
  // there; the signal is seeded with the mean of the first `signal` line values, summed from 0.
  const std::size_t start = slow - 1;
  const double kf = ema_factor(fast), ks = ema_factor(slow), kg = ema_factor(signal);
  double f = 0.0, s = 0.0;
  for (std::size_t i = 0; i < slow; ++i) s += x[i];
  for (std::size_t i = slow - fast; i < slow; ++i) f += x[i];
  s /= static_cast<double>(slow);
  f /= static_cast<double>(fast);
  double g = 0.0;
  g += f - s;
  for (std::size_t i = start + 1; i <= lookback; ++i) {
    f = (x[i] - f) * kf + f;
    s = (x[i] - s) * ks + s;
    g += f - s;
  }
  g /= static_cast<double>(signal);
  double* line = lines.line.data();
  double* sig = lines.signal.data();
  double* hist = lines.histogram.data();
  line[lookback] = f - s;
  sig[lookback] = g;
  hist[lookback] = line[lookback] - g;
  // A signal factor of 1 keeps only the newest line value, without rounding through the update.
  const bool newest = signal == 1;
  for (std::size_t i = lookback + 1; i < n; ++i) {
    f = (x[i] - f) * kf + f;
    s = (x[i] - s) * ks + s;
    const double l = f - s;
    g = newest ? l : (l - g) * kg + g;
    line[i] = l;
    sig[i] = g;
    hist[i] = l - g;
  }
  return lines;
}

}  // namespace lirn::ta
