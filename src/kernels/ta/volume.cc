#include "kernels/ta/volume.h"

#include <algorithm>
#include <cmath>

namespace lirn::ta {
namespace {

// The close location value of one bar, 0 where the bar has no positive range.
inline double close_location(double high, double low, double close) {
  const double range = high - low;
  return range > 0.0 ? ((close - low) - (high - close)) / range : 0.0;
}

inline double typical_price(double high, double low, double close) { return ((high + low) + close) / 3.0; }

}  // namespace

std::optional<TaError> hlcv_mismatch(std::span<const double> high, std::span<const double> low,
                                     std::span<const double> close, std::span<const double> volume) {
  const std::size_t n = high.size();
  if (low.size() == n && close.size() == n && volume.size() == n) return std::nullopt;
  return TaError::length_mismatch(n, std::min({low.size(), close.size(), volume.size()}));
}

TaResult<Series> accumulation_distribution(std::span<const double> high, std::span<const double> low,
                                           std::span<const double> close, std::span<const double> volume) {
  if (auto mismatch = hlcv_mismatch(high, low, close, volume)) return std::unexpected(std::move(*mismatch));
  Series out(high.size());
  double line = 0.0;
  for (std::size_t t = 0; t < high.size(); ++t) {
    line += close_location(high[t], low[t], close[t]) * volume[t];
    out[t] = line;
  }
  return out;
}

TaResult<Series> accumulation_distribution_oscillator(std::span<const double> high, std::span<const double> low,
                                                      std::span<const double> close,
                                                      std::span<const double> volume, std::size_t fast,
                                                      std::size_t slow) {
  if (auto mismatch = hlcv_mismatch(high, low, close, volume)) return std::unexpected(std::move(*mismatch));
  const std::size_t n = high.size();
  const std::size_t longest = std::max(fast, slow);
  if (longest == 0 || n < longest) return std::unexpected(TaError::too_short(longest, n));
  const double kf = 2.0 / (static_cast<double>(fast) + 1.0);
  const double ks = 2.0 / (static_cast<double>(slow) + 1.0);
  Series out = nan_series(n);
  // The first bar's volume is read only when the bar has a range.
  double line = high[0] - low[0] > 0.0 ? close_location(high[0], low[0], close[0]) * volume[0] : 0.0;
  double ema_fast = line, ema_slow = line;
  if (longest == 1) out[0] = 0.0;
  for (std::size_t t = 1; t < n; ++t) {
    line += close_location(high[t], low[t], close[t]) * volume[t];
    ema_fast = std::fma(kf, line - ema_fast, ema_fast);
    ema_slow = std::fma(ks, line - ema_slow, ema_slow);
    if (t + 1 >= longest) out[t] = ema_fast - ema_slow;
  }
  return out;
}

TaResult<Series> on_balance_volume(std::span<const double> close, std::span<const double> volume) {
  if (volume.size() != close.size()) return std::unexpected(TaError::length_mismatch(close.size(), volume.size()));
  Series out(close.size());
  if (close.empty()) return out;
  double line = volume[0];
  out[0] = line;
  for (std::size_t t = 1; t < close.size(); ++t) {
    if (close[t] > close[t - 1])
      line += volume[t];
    else if (close[t] < close[t - 1])
      line -= volume[t];
    out[t] = line;
  }
  return out;
}

TaResult<Series> money_flow_index(std::span<const double> high, std::span<const double> low,
                                  std::span<const double> close, std::span<const double> volume,
                                  std::size_t period) {
  if (auto mismatch = hlcv_mismatch(high, low, close, volume)) return std::unexpected(std::move(*mismatch));
  const std::size_t n = high.size();
  if (period < 2) return std::unexpected(period_below(period, 2));
  if (too_short_for(period, n)) return std::unexpected(too_short_error(period, n));
  // Row t's flow: +1 into the positive sum, -1 into the negative one, 0 into neither.
  auto direction = [&](std::size_t t) {
    const double now = typical_price(high[t], low[t], close[t]);
    const double before = typical_price(high[t - 1], low[t - 1], close[t - 1]);
    return now > before ? 1 : now < before ? -1 : 0;
  };
  auto flow = [&](std::size_t t) { return typical_price(high[t], low[t], close[t]) * volume[t]; };
  // Each sum counts its rows: one that holds none is exactly 0, not the rounding left by the rows that
  // went through it (a NaN that entered stays).
  double positive = 0.0, negative = 0.0;
  std::size_t positive_rows = 0, negative_rows = 0;
  auto enter = [](double& sum, std::size_t& rows, double v, bool adding) {
    if (adding) {
      sum += v;
      ++rows;
    } else {
      sum -= v;
      if (--rows == 0 && !std::isnan(sum)) sum = 0.0;
    }
  };
  // A row whose typical price, or the one before, is NaN has no direction and adds to neither sum; a NaN
  // flow of a row with a direction (a missing volume) enters its sum and stays there.
  auto move = [&](std::size_t t, bool adding) {
    const int d = direction(t);
    if (d > 0) enter(positive, positive_rows, flow(t), adding);
    if (d < 0) enter(negative, negative_rows, flow(t), adding);
  };
  Series out = nan_series(n);
  for (std::size_t t = 1; t <= period; ++t) move(t, true);
  for (std::size_t t = period;; ++t) {
    if (std::isnan(positive) || std::isnan(negative))
      out[t] = std::nan("");
    else
      out[t] = negative > 0.0 ? 100.0 - 100.0 / (positive / negative + 1.0) : 100.0;
    if (t + 1 == n) break;
    move(t + 1 - period, false);
    move(t + 1, true);
  }
  return out;
}

}  // namespace lirn::ta
