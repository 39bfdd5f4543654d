/*
 * Implements an RSI variant, CMO, TRIX, CCI and the Aroon oscillator. The single-series ones share
 * split_move and first_moves, which split one-row moves into a gain and a loss and sum them over
 * rows 1 .. period, and refuse_single, which checks the period against 2 and then the length
 * against a lookback each caller chooses. rsi_flat_high_lanes runs the same RSI recurrence on four
 * series at once with vector operations.
 */
#include "kernels/ta/oscillator.h"

#include <algorithm>
#include <cmath>

#include "kernels/ta/aroon.h"
#include "kernels/ta/volatility.h"

namespace lirn::ta {
namespace {

// The gain and the loss of one row's move; a NaN move is a NaN loss.
struct Move {
  double gain;
  double loss;
};
// A NaN move fails move > 0 and becomes a NaN loss; a move of 0 gives loss -0.0, which still
// compares equal to 0.
inline Move split_move(double move) { return move > 0.0 ? Move{move, 0.0} : Move{0.0, -move}; }

// The sums of the gains and losses of the first period moves (rows 1 .. period).
Move first_moves(std::span<const double> x, std::size_t period) {
  // Reads x[period], so callers check the length first.
  Move sums{0.0, 0.0};
  for (std::size_t i = 1; i <= period; ++i) {
    const Move m = split_move(x[i] - x[i - 1]);
    sums.gain += m.gain;
    sums.loss += m.loss;
  }
  return sums;
}

std::optional<TaError> refuse_single(std::size_t n, std::size_t period, std::size_t lookback) {
  // The period error wins when both checks would fail.
  if (period < 2) return period_below(period, 2);
  if (too_short_for(lookback, n)) return too_short_error(lookback, n);
  return std::nullopt;
}

inline double rsi_value(double gain, double loss) {
  // Zero loss gives 100 even when the gain is 0 too, so a flat series reads 100.
  if (loss == 0.0) return 100.0;
  // Equal to 100 * gain / (gain + loss) for positive loss; e.g. gain 2, loss 1 gives 100 - 100 / 3
  // = 66.67.
  return 100.0 - 100.0 / (gain / loss + 1.0);
}

inline double cmo_value(double gain, double loss) {
  const double total = gain + loss;
  // Checked first because NaN > 0 is false and would read as 0.
  if (std::isnan(total)) return total;
  // Example: gain 3, loss 1 gives 2 * 100 / 4 = 50.
  return total > 0.0 ? (gain - loss) * 100.0 / total : 0.0;
}

}  // namespace

TaResult<Series> rsi_flat_high(std::span<const double> x, std::size_t period) {
  if (auto refused = refuse_single(x.size(), period, period)) return std::unexpected(std::move(*refused));
  const double p = static_cast<double>(period);
  Series out = nan_series(x.size());
  Move average = first_moves(x, period);
  average.gain /= p;
  average.loss /= p;
  out[period] = rsi_value(average.gain, average.loss);
  for (std::size_t i = period + 1; i < x.size(); ++i) {
    const Move m = split_move(x[i] - x[i - 1]);
    // Wilder smoothing, written with a division by p.
    average.gain = (average.gain * (p - 1.0) + m.gain) / p;
    average.loss = (average.loss * (p - 1.0) + m.loss) / p;
    out[i] = rsi_value(average.gain, average.loss);
  }
  return out;
}

bool rsi_flat_high_lanes(LaneInputs x, std::size_t period, LaneOutputs out) {
  constexpr std::size_t L = kSeriesLanes;
  // n comes from the first output; lanes_of_length then requires every series in and out to have
  // it.
  const std::size_t n = out.empty() ? 0 : out[0].size();
  // Returns false before writing anything when the shapes, the period or the length are refused.
  if (!lanes_of_length(n, out, {x}) || refuse_single(n, period, period)) return false;
  const double p = static_cast<double>(period);
  const double* v[L];
  double* o[L];
  LaneVector gain, loss;
  for (std::size_t k = 0; k < L; ++k) {
    v[k] = x[k].data(), o[k] = out[k].data();
    // Only the rows before period are filled here; the loop writes every row after it.
    std::fill(o[k], o[k] + period, std::nan(""));
    const Move first = first_moves(x[k], period);
    gain[k] = first.gain / p;
    loss[k] = first.loss / p;
    o[k][period] = rsi_value(gain[k], loss[k]);
  }
  // split_move and rsi_value as selections in every lane.
  const LaneVector keep = lane_splat(p - 1.0), divisor = lane_splat(p), zero = lane_splat(0.0),
                   hundred = lane_splat(100.0), one = lane_splat(1.0);
  // Holds the previous row of every lane, so each input row is loaded once.
  LaneVector before = lane_values(v, period);
  for (std::size_t i = period + 1; i < n; ++i) {
    const LaneVector now = lane_values(v, i);
    const LaneVector move = now - before;
    before = now;
    // A per-lane mask: the selections send each lane's move to gain or loss as split_move does, a
    // NaN move going to the loss.
    const auto up = move > zero;
    gain = (gain * keep + (up ? move : zero)) / divisor;
    loss = (loss * keep + (up ? zero : -move)) / divisor;
    const LaneVector value = hundred - hundred / (gain / loss + one);
    // value divides by a zero loss in some lanes; the selection replaces those lanes with 100, as
    // rsi_value does.
    store_lanes(o, i, loss == zero ? hundred : value);
  }
  return true;
}

// Smooths sums rather than averages; cmo_value's ratio is the same either way, since gain and loss
// are scaled alike.
TaResult<Series> cmo(std::span<const double> x, std::size_t period) {
  if (auto refused = refuse_single(x.size(), period, period)) return std::unexpected(std::move(*refused));
  const double p = static_cast<double>(period);
  Series out = nan_series(x.size());
  Move sums = first_moves(x, period);
  out[period] = cmo_value(sums.gain, sums.loss);
  for (std::size_t i = period + 1; i < x.size(); ++i) {
    const Move m = split_move(x[i] - x[i - 1]);
    // Example: p 14, gain sum 28, gain 3 gives 28 - 2 + 3 = 29.
    sums.gain = (sums.gain - sums.gain / p) + m.gain;
    sums.loss = (sums.loss - sums.loss / p) + m.loss;
    out[i] = cmo_value(sums.gain, sums.loss);
  }
  return out;
}

TaResult<Series> cci(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                     std::size_t period) {
  if (auto mismatch = hlc_mismatch(high, low, close)) return std::unexpected(std::move(*mismatch));
  const std::size_t n = high.size();
  // period - 1 wraps for period 0, but refuse_single checks the period first, so the wrapped value
  // is never used.
  if (auto refused = refuse_single(n, period, period - 1)) return std::unexpected(std::move(*refused));
  const double p = static_cast<double>(period);
  Series typical(n);
  for (std::size_t i = 0; i < n; ++i) typical[i] = (high[i] + low[i] + close[i]) / 3.0;
  Series out = nan_series(n);
  // Each row recomputes its window's mean and mean absolute deviation from scratch, at a cost of
  // period per row.
  for (std::size_t t = period - 1; t < n; ++t) {
    const std::span<const double> window(typical.data() + (t + 1 - period), period);
    double sum = 0.0;
    for (double v : window) sum += v;
    const double mean = sum / p;
    double deviation = 0.0;
    for (double v : window) deviation += std::fabs(v - mean);
    deviation /= p;
    // A NaN in the window makes the deviation NaN, written as it is; a window of equal values has
    // deviation 0 and gives 0. Example: mean 10, deviation 2, typical 13 gives 3 / 0.03 = 100.
    if (std::isnan(deviation))
      out[t] = deviation;
    else
      out[t] = deviation > 0.0 ? (typical[t] - mean) / (deviation * 0.015) : 0.0;
  }
  return out;
}

TaResult<Series> trix(std::span<const double> x, std::size_t period) {
  // Each level is ready period - 1 rows after its input starts, so level[2] first exists on row 3
  // period - 3, and the first rate of change needs one row more.
  const std::size_t lookback = sat_mul(period, 3) - 2;
  if (auto refused = refuse_single(x.size(), period, lookback)) return std::unexpected(std::move(*refused));
  const double p = static_cast<double>(period);
  const double k = 2.0 / (p + 1.0);
  Series out = nan_series(x.size());
  // Each EMA level sums its first period inputs for its seed, then steps with every later input.
  double level[3] = {0.0, 0.0, 0.0};
  std::size_t fed[3] = {0, 0, 0};
  // Returns whether the stage holds a value: false while seeding, true from the period-th input,
  // which turns the sum into the mean.
  auto feed = [&](int stage, double v) -> bool {
    if (fed[stage] < period) {
      level[stage] += v;
      if (++fed[stage] < period) return false;
      level[stage] /= p;
      return true;
    }
    level[stage] = std::fma(k, v - level[stage], level[stage]);
    return true;
  };
  double previous = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Short-circuits, so a later stage is fed only once the stage before it is ready, and each
    // seed uses its predecessor's first period values.
    if (!feed(0, x[i]) || !feed(1, level[0]) || !feed(2, level[1])) continue;
    // A previous value of 0 gives 0 instead of dividing; e.g. previous 50 and level 50.5 give 1.
    if (i > lookback - 1) out[i] = previous == 0.0 ? 0.0 : (level[2] - previous) / previous * 100.0;
    previous = level[2];
  }
  return out;
}

TaResult<Series> aroon_oscillator(std::span<const double> high, std::span<const double> low, std::size_t period) {
  const std::size_t n = high.size();
  // Here the lengths are checked before the period.
  if (low.size() != n) return std::unexpected(TaError::length_mismatch(n, low.size()));
  if (auto refused = refuse_single(n, period, period)) return std::unexpected(std::move(*refused));
  const double p = static_cast<double>(period);
  const double factor = 100.0 / p;
  Series out = nan_series(n);
  aroon_extreme_rows(high, low, period, [&](std::size_t i, std::size_t hi, std::size_t lo) {
    // Both terms are Aroon values, 100 * (p - rows since the extreme) / p; e.g. p 25, high 2 rows
    // back, low 20 rows back gives 92 - 20 = 72.
    out[i] = (p - static_cast<double>(i - hi)) * factor - (p - static_cast<double>(i - lo)) * factor;
  });
  return out;
}

}  // namespace lirn::ta
