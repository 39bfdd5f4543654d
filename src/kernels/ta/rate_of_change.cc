#include "kernels/ta/rate_of_change.h"

#include <cmath>

#include "kernels/ta/input_lengths.h"
#include "kernels/ta/select.h"

namespace lirn::ta {

std::size_t change_lookback(std::size_t period) { return period; }

namespace {

// Row i from v = x[i] and base = x[i - period], for every row from period on.
template <class Row>
void change_rows(std::span<const double> x, std::size_t period, double* out, Row row) {
  const double* now = x.data() + period;
  const double* base = x.data();
  const std::size_t rows = x.size() - period;
  for (std::size_t k = 0; k < rows; ++k) out[period + k] = row(now[k], base[k]);
}

// ROC, ROCP and ROCR give 0 where the base is 0, unless the row's own value is missing. The ratio is
// computed on every row and the zero-base case chosen afterwards, so the loop runs on vectors.
inline double unless_zero_base(double ratio, double v, double base) {
  return select(base != 0.0, ratio, select(std::isnan(v), v, 0.0));
}

}  // namespace

TaResult<Series> change(std::span<const double> x, std::size_t period, Change kind) {
  if (period < 1) return std::unexpected(period_below(period, 1));
  if (too_short_for(change_lookback(period), x.size())) return std::unexpected(too_short_error(period, x.size()));
  Series out = nan_series(x.size());
  double* o = out.data();
  switch (kind) {
    case Change::Mom: change_rows(x, period, o, [](double v, double base) { return v - base; }); break;
    case Change::Roc:
      change_rows(x, period, o, [](double v, double base) { return unless_zero_base((v - base) / base * 100.0, v, base); });
      break;
    case Change::Rocp:
      change_rows(x, period, o, [](double v, double base) { return unless_zero_base((v - base) / base, v, base); });
      break;
    case Change::Rocr:
      change_rows(x, period, o, [](double v, double base) { return unless_zero_base(v / base, v, base); });
      break;
  }
  return out;
}

TaResult<Series> bop(std::span<const double> open, std::span<const double> high, std::span<const double> low,
                     std::span<const double> close) {
  const std::size_t n = open.size();
  if (auto e = length_mismatch(n, {high.size(), low.size(), close.size()})) return std::unexpected(*e);
  Series out(n);
  const double missing = std::nan("");
  for (std::size_t i = 0; i < n; ++i) {
    const double range = high[i] - low[i];
    const double balance = select(range > 0.0, (close[i] - open[i]) / range, 0.0);
    out[i] = select(std::isnan(open[i]) || std::isnan(close[i]) || std::isnan(range), missing, balance);
  }
  return out;
}

}  // namespace lirn::ta
