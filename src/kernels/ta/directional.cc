/*
 * Computes Wilder's directional movement family from high, low and close rows. One-bar +DM, -DM
 * and true range feed three running sums in smoothed_movement, which seeds them over rows 1 ..
 * period - 1, then smooths them and hands each later row's sums to a caller's lambda. The
 * indicator, DX and ADX functions differ only in what that lambda writes. directional_movement
 * keeps a single sum of its own over high and low, without close.
 */
#include "kernels/ta/directional.h"

#include <cmath>

#include "kernels/ta/volatility.h"

namespace lirn::ta {

// Example: high 11, prev_high 10, low 9, prev_low 8.5 gives up 1 and down -0.5, so Plus yields 1
// and Minus 0; when up equals down both directions yield 0.
double directional_move_bar(Direction direction, double high, double low, double prev_high, double prev_low) {
  const double up = high - prev_high;
  const double down = prev_low - low;
  if (direction == Direction::Plus) return up > down && up > 0.0 ? up : 0.0;
  return down > up && down > 0.0 ? down : 0.0;
}

namespace {

// Wilder's smoothing of a running sum with the next one-bar value.
inline double wilder(double sum, double value, double p) { return value + (sum - sum / p); }

// The running sums of +DM, -DM and the true range, seeded over rows 1 .. period - 1 and smoothed row by
// row; visit(t, plus, minus, range) sees the sums of every row t from period on.
template <class Visit>
void smoothed_movement(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                       std::size_t period, Visit visit) {
  const double p = static_cast<double>(period);
  double plus = 0.0, minus = 0.0, range = 0.0;
  // Row 0 has no previous bar, so the loop starts at 1.
  for (std::size_t t = 1; t < high.size(); ++t) {
    const double up = directional_move_bar(Direction::Plus, high[t], low[t], high[t - 1], low[t - 1]);
    const double down = directional_move_bar(Direction::Minus, high[t], low[t], high[t - 1], low[t - 1]);
    const double tr = true_range_bar(high[t], low[t], close[t - 1]);
    // With period 1 nothing is seeded and wilder keeps just each bar's own values, since sum - sum
    // / 1 is 0.
    if (t < period) {
      plus += up;
      minus += down;
      range += tr;
      continue;
    }
    plus = wilder(plus, up, p);
    minus = wilder(minus, down, p);
    range = wilder(range, tr, p);
    // Called once for every row from period to the last.
    visit(t, plus, minus, range);
  }
}

// 100 * move / range, 0 where the range is not positive; NaN once the range holds a NaN.
inline double indicator(double move, double range) {
  // Checked before the comparison because a NaN range fails range > 0 and would otherwise read as
  // 0.
  if (std::isnan(range)) return range;
  return range > 0.0 ? move * 100.0 / range : 0.0;
}

// DX from the three sums; NaN once the range holds a NaN.
inline double index_from(double plus, double minus, double range) {
  if (std::isnan(range)) return range;
  // Zero and negative ranges give 0.
  if (!(range > 0.0)) return 0.0;
  const double plus_di = plus * 100.0 / range;
  const double minus_di = minus * 100.0 / range;
  const double total = plus_di + minus_di;
  // Example: +DI 30 and -DI 10 give |30 - 10| * 100 / 40 = 50.
  return total > 0.0 ? std::fabs(plus_di - minus_di) * 100.0 / total : 0.0;
}

// Lengths are checked before the period, and a period of 0 is reported through too_short_error,
// not period_below.
std::optional<TaError> refuse_indicator(std::span<const double> high, std::span<const double> low,
                                        std::span<const double> close, std::size_t period) {
  if (auto mismatch = hlc_mismatch(high, low, close)) return mismatch;
  if (period == 0 || too_short_for(period, high.size())) return too_short_error(period, high.size());
  return std::nullopt;
}

}  // namespace

// Needs no close, so only high and low lengths are compared.
TaResult<Series> directional_movement(Direction direction, std::span<const double> high, std::span<const double> low,
                                      std::size_t period) {
  const std::size_t n = high.size();
  if (low.size() != n) return std::unexpected(TaError::length_mismatch(n, low.size()));
  if (period == 0) return std::unexpected(period_below(period, 1));
  // The lookback is period - 1 because the seed sum is written on that row.
  if (too_short_for(period - 1, n)) return std::unexpected(too_short_error(period - 1, n));
  const double p = static_cast<double>(period);
  Series out = nan_series(n);
  double sum = 0.0;
  // For period 1 this loop is empty and row 0 holds 0.
  for (std::size_t t = 1; t < period; ++t) sum += directional_move_bar(direction, high[t], low[t], high[t - 1], low[t - 1]);
  out[period - 1] = sum;
  for (std::size_t t = period; t < n; ++t) {
    // Example: p 14, sum 28, move 3 gives 3 + (28 - 2) = 29.
    sum = wilder(sum, directional_move_bar(direction, high[t], low[t], high[t - 1], low[t - 1]), p);
    out[t] = sum;
  }
  return out;
}

TaResult<Series> directional_indicator(Direction direction, std::span<const double> high,
                                       std::span<const double> low, std::span<const double> close,
                                       std::size_t period) {
  if (auto refused = refuse_indicator(high, low, close, period)) return std::unexpected(std::move(*refused));
  Series out = nan_series(high.size());
  smoothed_movement(high, low, close, period, [&](std::size_t t, double plus, double minus, double range) {
    out[t] = indicator(direction == Direction::Plus ? plus : minus, range);
  });
  return out;
}

TaResult<Series> directional_index(std::span<const double> high, std::span<const double> low,
                                   std::span<const double> close, std::size_t period) {
  if (auto refused = refuse_indicator(high, low, close, period)) return std::unexpected(std::move(*refused));
  Series out = nan_series(high.size());
  smoothed_movement(high, low, close, period, [&](std::size_t t, double plus, double minus, double range) {
    out[t] = index_from(plus, minus, range);
  });
  return out;
}

TaResult<Series> average_directional_index(std::span<const double> high, std::span<const double> low,
                                           std::span<const double> close, std::size_t period) {
  if (auto mismatch = hlc_mismatch(high, low, close)) return std::unexpected(std::move(*mismatch));
  if (period < 2) return std::unexpected(period_below(period, 2));
  // Example: period 14 averages the DX of rows 14 .. 27 and writes the first ADX on row 27.
  const std::size_t first = sat_mul(period, 2) - 1;  // the row of the first average
  if (too_short_for(first, high.size())) return std::unexpected(too_short_error(first, high.size()));
  const double p = static_cast<double>(period);
  Series out = nan_series(high.size());
  double sum = 0.0, average = 0.0;
  std::size_t counted = 0;
  smoothed_movement(high, low, close, period, [&](std::size_t t, double plus, double minus, double range) {
    // A row without true range has no DX: it writes 0 and leaves the average alone.
    const bool has_dx = range > 0.0;
    const double dx = has_dx ? index_from(plus, minus, range) : 0.0;
    // These rows only collect DX values; their outputs stay NaN.
    if (t < first) {
      if (has_dx && !std::isnan(dx)) sum += dx, ++counted;
      return;
    }
    if (t == first) {
      if (has_dx && !std::isnan(dx)) sum += dx, ++counted;
      // The mean is over the rows that had a DX, not over period; with none it is 0.
      average = counted > 0 ? sum / static_cast<double>(counted) : 0.0;
      // A NaN range writes NaN here, but average is still set for the rows that follow.
      out[t] = std::isnan(range) ? range : average;
      return;
    }
    // A NaN range writes NaN and leaves the average as it was.
    if (std::isnan(range)) {
      out[t] = range;
    } else if (has_dx && !std::isnan(dx)) {
      // Example: p 14, average 20, dx 34 gives (20 * 13 + 34) / 14 = 21.
      average = (average * (p - 1.0) + dx) / p;
      out[t] = average;
    } else {
      // The 0 is written only to this row; the average carries on unchanged into the next.
      out[t] = 0.0;
    }
  });
  return out;
}

}  // namespace lirn::ta
