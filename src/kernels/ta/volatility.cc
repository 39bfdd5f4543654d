/*
 * Implements the volatility kernels declared in volatility.h. trange, atr and atr_lanes first
 * check that high, low and close share one length, then take each bar's true range with
 * true_range_bar. trange and atr return errors through TaResult, while atr_lanes computes atr's
 * values over kSeriesLanes series at once and reports a refusal as false.
 * rolling_population_variance keeps running sums of values and squares, adding the entering row
 * and removing the leaving one.
 */
#include "kernels/ta/volatility.h"

#include <algorithm>

namespace lirn::ta {

std::optional<TaError> hlc_mismatch(std::span<const double> high, std::span<const double> low,
                                    std::span<const double> close) {
  if (low.size() == high.size() && close.size() == high.size()) return std::nullopt;
  // Reports high's length against the shorter of the other two; e.g. high 5, low 5, close 3 gives
  // (5, 3).
  return TaError::length_mismatch(high.size(), std::min(low.size(), close.size()));
}

TaResult<Series> trange(std::span<const double> high, std::span<const double> low, std::span<const double> close) {
  if (auto mismatch = hlc_mismatch(high, low, close)) return std::unexpected(std::move(*mismatch));
  const std::size_t n = high.size();
  if (too_short_for(1, n)) return std::unexpected(too_short_error(1, n));
  Series out = nan_series(n);
  // Row 0 has no previous close, so it keeps its NaN.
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
  // Seeds from rows 1..period, so row 0 never enters; e.g. period 3 averages the true ranges of
  // rows 1, 2 and 3 and writes row 3.
  for (std::size_t t = 1; t <= period; ++t) sum += true_range_bar(high[t], low[t], close[t - 1]);
  double average = sum / p;
  out[period] = average;
  for (std::size_t t = period + 1; t < n; ++t) {
    // Wilder smoothing: with period 14, each new bar weighs 1/14 and the old average 13/14.
    average = (true_range_bar(high[t], low[t], close[t - 1]) + average * (p - 1.0)) / p;
    out[t] = average;
  }
  return out;
}

bool atr_lanes(LaneInputs high, LaneInputs low, LaneInputs close, std::size_t period, LaneOutputs out) {
  constexpr std::size_t L = kSeriesLanes;
  // n comes from the first output lane, and every other lane is checked against it.
  const std::size_t n = out.empty() ? 0 : out[0].size();
  if (!lanes_of_length(n, out, {high, low, close}) || period == 0 || too_short_for(period, n)) return false;
  const double p = static_cast<double>(period);
  const double *h[L], *l[L], *c[L];
  double* o[L];
  LaneVector average;
  for (std::size_t k = 0; k < L; ++k) {
    h[k] = high[k].data(), l[k] = low[k].data(), c[k] = close[k].data(), o[k] = out[k].data();
    // Rows before period get NaN, as nan_series leaves them in atr.
    std::fill(o[k], o[k] + period, std::nan(""));
    double sum = 0.0;
    for (std::size_t t = 1; t <= period; ++t) sum += true_range_bar(h[k][t], l[k][t], c[k][t - 1]);
    average[k] = sum / p;
    o[k][period] = average[k];
  }
  const LaneVector keep = lane_splat(p - 1.0), divisor = lane_splat(p);
  // The previous close is carried in a vector, and now_close takes its place after each update.
  LaneVector prev_close = lane_values(c, period);
  for (std::size_t t = period + 1; t < n; ++t) {
    const LaneVector now_close = lane_values(c, t);
    average = (lane_true_range(lane_values(h, t), lane_values(l, t), prev_close) + average * keep) / divisor;
    prev_close = now_close;
    store_lanes(o, t, average);
  }
  return true;
}

Series rolling_population_variance(std::span<const double> x, std::size_t period) {
  const std::size_t n = x.size();
  Series out = nan_series(n);
  if (period == 0 || period > n) return out;
  const double p = static_cast<double>(period);
  double sum = 0.0, squares = 0.0;
  // Pre-fills the first period - 1 values, so that each row below adds one value and drops one.
  for (std::size_t t = 0; t + 1 < period; ++t) {
    sum += x[t];
    squares += x[t] * x[t];
  }
  for (std::size_t t = period - 1; t < n; ++t) {
    sum += x[t];
    squares += x[t] * x[t];
    const double mean = sum / p;
    // Mean of squares minus squared mean, fused into one rounding; e.g. values 1 and 3 give
    // squares/p = 5, mean 2, variance 1.
    const double variance = std::fma(-mean, mean, squares / p);
    // One value varies by nothing; the fused difference would keep the rounding residue of its square.
    out[t] = period == 1 && !std::isnan(variance) ? 0.0 : variance;
    // The oldest row leaves only after its window's output, so the next row's window again holds
    // period values.
    const double leaving = x[t + 1 - period];
    sum -= leaving;
    squares -= leaving * leaving;
  }
  return out;
}

}  // namespace lirn::ta
