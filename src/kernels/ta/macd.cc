#include "kernels/ta/macd.h"

#include <algorithm>
#include <cmath>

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
  if (too_short_for(lookback, x.size())) return std::unexpected(too_short_error(lookback, x.size()));

  // Both averages first exist at row slow - 1; the fast one is seeded over its last fast rows there.
  const std::size_t start = slow - 1;
  auto slow_ema = ema(x, slow, ema_factor(slow));
  auto fast_ema = ema(x.subspan(slow - fast), fast, ema_factor(fast));
  if (!slow_ema) return std::unexpected(slow_ema.error());
  if (!fast_ema) return std::unexpected(fast_ema.error());

  const std::size_t n = x.size();
  MacdLines lines{nan_series(n), nan_series(n), nan_series(n)};
  for (std::size_t i = start; i < n; ++i) lines.line[i] = (*fast_ema)[i - (slow - fast)] - (*slow_ema)[i];
  auto signal_ema = ema(std::span<const double>(lines.line).subspan(start), signal, ema_factor(signal));
  if (!signal_ema) return std::unexpected(signal_ema.error());
  for (std::size_t i = start; i < n; ++i) {
    const double s = (*signal_ema)[i - start];
    lines.signal[i] = s;
    lines.histogram[i] = lines.line[i] - s;
  }
  // TA-Lib gives no line value before the signal exists.
  std::fill(lines.line.begin(), lines.line.begin() + static_cast<std::ptrdiff_t>(lookback), std::nan(""));
  return lines;
}

}  // namespace lirn::ta
