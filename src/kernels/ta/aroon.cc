/*
 * Computes Aroon up and down: aroon_extreme_rows gives, for each row from period on, the rows of
 * the window's highest high and lowest low, and the visitor turns their age into scores.
 */
#include "kernels/ta/aroon.h"

#include "kernels/ta/input_lengths.h"

namespace lirn::ta {

std::size_t aroon_lookback(std::size_t period) { return period; }

// Flattened: GCC would otherwise call the per-row visitor of the scans out of line, once per row.
[[gnu::flatten]] TaResult<AroonLines> aroon(std::span<const double> high, std::span<const double> low, std::size_t period) {
  const std::size_t n = high.size();
  if (auto e = length_mismatch(n, {low.size()})) return std::unexpected(*e);
  if (period < 2) return std::unexpected(period_below(period, 2));
  if (too_short_for(aroon_lookback(period), n)) return std::unexpected(too_short_error(aroon_lookback(period), n));

  const double factor = 100.0 / static_cast<double>(period);
  AroonLines lines{nan_series(n), nan_series(n)};
  // A row r rows back scores (period - r) x 100 / period: the newest row scores 100 and the
  // window's first 0; period 14 with r 3 gives about 78.6.
  const auto score = [&](std::size_t i, std::size_t row) {
    return factor * static_cast<double>(period - (i - row));
  };
  aroon_extreme_rows(high, low, period, [&](std::size_t i, std::size_t hi, std::size_t lo) {
    lines.up[i] = score(i, hi);
    lines.down[i] = score(i, lo);
  });
  return lines;
}

}  // namespace lirn::ta
