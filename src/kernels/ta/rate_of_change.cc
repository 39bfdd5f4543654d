#include "kernels/ta/rate_of_change.h"

#include <cmath>

#include "kernels/ta/input_lengths.h"

namespace lirn::ta {

std::size_t change_lookback(std::size_t period) { return period; }

TaResult<Series> change(std::span<const double> x, std::size_t period, Change kind) {
  if (period < 1) return std::unexpected(period_below(period, 1));
  if (too_short_for(change_lookback(period), x.size())) return std::unexpected(too_short_error(period, x.size()));
  Series out = nan_series(x.size());
  for (std::size_t i = period; i < x.size(); ++i) {
    const double v = x[i], base = x[i - period];
    // A zero base gives 0, unless the row's own value is missing.
    const double zero_base = std::isnan(v) ? v : 0.0;
    switch (kind) {
      case Change::Mom: out[i] = v - base; break;
      case Change::Roc: out[i] = base != 0.0 ? (v - base) / base * 100.0 : zero_base; break;
      case Change::Rocp: out[i] = base != 0.0 ? (v - base) / base : zero_base; break;
      case Change::Rocr: out[i] = base != 0.0 ? v / base : zero_base; break;
    }
  }
  return out;
}

TaResult<Series> bop(std::span<const double> open, std::span<const double> high, std::span<const double> low,
                     std::span<const double> close) {
  const std::size_t n = open.size();
  if (auto e = length_mismatch(n, {high.size(), low.size(), close.size()})) return std::unexpected(*e);
  Series out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double range = high[i] - low[i];
    if (std::isnan(open[i]) || std::isnan(close[i]) || std::isnan(range)) {
      out[i] = std::nan("");
    } else {
      out[i] = range > 0.0 ? (close[i] - open[i]) / range : 0.0;
    }
  }
  return out;
}

}  // namespace lirn::ta
