#include "kernels/ta/volatility.h"

#include <algorithm>

namespace lirn::ta {

std::optional<TaError> hlc_mismatch(std::span<const double> high, std::span<const double> low,
                                    std::span<const double> close) {
  if (low.size() == high.size() && close.size() == high.size()) return std::nullopt;
  return TaError::length_mismatch(high.size(), std::min(low.size(), close.size()));
}

TaResult<Series> trange(std::span<const double> high, std::span<const double> low, std::span<const double> close) {
  if (auto mismatch = hlc_mismatch(high, low, close)) return std::unexpected(std::move(*mismatch));
  const std::size_t n = high.size();
  if (too_short_for(1, n)) return std::unexpected(too_short_error(1, n));
  Series out = nan_series(n);
  for (std::size_t t = 1; t < n; ++t) out[t] = true_range_bar(high[t], low[t], close[t - 1]);
  return out;
}

TaResult<Series> atr(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                     std::size_t period) {
  if (auto mismatch = hlc_mismatch(high, low, close)) return std::unexpected(std::move(*mismatch));
  const std::size_t n = high.size();
  if (period == 0 || too_short_for(period, n)) return std::unexpected(too_short_error(period, n));
  const double p = static_cast<double>(period);
  Series out = nan_series(n);
  double sum = 0.0;
  for (std::size_t t = 1; t <= period; ++t) sum += true_range_bar(high[t], low[t], close[t - 1]);
  double average = sum / p;
  out[period] = average;
  for (std::size_t t = period + 1; t < n; ++t) {
    average = (true_range_bar(high[t], low[t], close[t - 1]) + average * (p - 1.0)) / p;
    out[t] = average;
  }
  return out;
}

Series rolling_population_variance(std::span<const double> x, std::size_t period) {
  const std::size_t n = x.size();
  Series out = nan_series(n);
  if (period == 0 || period > n) return out;
  const double p = static_cast<double>(period);
  double sum = 0.0, squares = 0.0;
  for (std::size_t t = 0; t + 1 < period; ++t) {
    sum += x[t];
    squares += x[t] * x[t];
  }
  for (std::size_t t = period - 1; t < n; ++t) {
    sum += x[t];
    squares += x[t] * x[t];
    const double mean = sum / p;
    const double variance = std::fma(-mean, mean, squares / p);
    // One value varies by nothing; the fused difference would keep the rounding residue of its square.
    out[t] = period == 1 && !std::isnan(variance) ? 0.0 : variance;
    const double leaving = x[t + 1 - period];
    sum -= leaving;
    squares -= leaving * leaving;
  }
  return out;
}

}  // namespace lirn::ta
