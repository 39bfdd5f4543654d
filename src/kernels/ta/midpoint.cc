/*
 * Computes both window midpoints with one high-low window scan: midprice takes the highs and lows
 * from two series, and midpoint passes the same series as both.
 */
#include "kernels/ta/midpoint.h"

#include "kernels/ta/input_lengths.h"
#include "kernels/ta/window_extremes.h"

namespace lirn::ta {

// Period 0 gives 0 here rather than wrapping; midprice refuses that period before asking.
std::size_t midpoint_lookback(std::size_t period) { return period == 0 ? 0 : period - 1; }

TaResult<Series> midprice(std::span<const double> high, std::span<const double> low, std::size_t period) {
  if (period < 1) return std::unexpected(period_below(period, 1));
  const std::size_t n = high.size();
  if (auto e = length_mismatch(n, {low.size()})) return std::unexpected(*e);
  if (too_short_for(midpoint_lookback(period), n)) return std::unexpected(too_short_error(midpoint_lookback(period), n));
  Series out = nan_series(n);
  double* mid = out.data();
  for_each_window_high_low(high, low, period, [mid](std::size_t i, double highest, double lowest, bool nan) {
    // Rows the scan flags with a NaN keep the NaN from nan_series.
    if (!nan) mid[i] = (highest + lowest) / 2.0;
  });
  return out;
}

// Both spans are x, so the length check always passes.
TaResult<Series> midpoint(std::span<const double> x, std::size_t period) { return midprice(x, x, period); }

}  // namespace lirn::ta
