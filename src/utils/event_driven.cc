/*
 * Validates a signal column and a price column, then turns each instrument's -1/0/1 signals into
 * held position weights. run_event_driven runs every check once, gives up on the first failure,
 * and starts the output at zero for every batch row. For each symbol group it gathers that group's
 * signals and prices in row order, runs event_driven_kernel on them, and scatters the weights back
 * to the group's rows. Inside the kernel, a flat phase and a holding phase alternate, handing over
 * through the index `next`.
 */
#include "utils/event_driven.h"

#include <algorithm>
#include <cmath>

#include "utils/common/parallel.h"
#include "utils/common/row_gather.h"

namespace lirn {

namespace {

// The checks run in a fixed order, and the first one that fails decides the error message.
UtilsStatus check_inputs(const FloatColumn& factor, const FloatColumn& price, const EventDrivenParams& params) {
  if (params.timeout_bars < 1) return fail(UtilsError::invalid_parameter("timeout_bars must be >= 1"));
  if (!std::isfinite(params.stoploss_bp)) return fail(UtilsError::invalid_parameter("stoploss_bp must be finite"));
  if (factor.values.size() != price.values.size()) return fail(UtilsError::schema("factor, price length mismatch"));
  if (factor.has_nulls) return fail(UtilsError::schema("factor must not contain nulls"));
  if (price.has_nulls) return fail(UtilsError::schema("price must not contain nulls"));
  // NaN fails all three equality tests, so it is caught here together with wrong values; the
  // message below then uses isfinite to tell the two cases apart.
  const auto bad_signal = std::find_if(factor.values.begin(), factor.values.end(),
                                       [](double s) { return !(s == 1.0 || s == -1.0 || s == 0.0); });
  if (bad_signal != factor.values.end()) {
    return fail(UtilsError::schema(std::isfinite(*bad_signal) ? "factor must contain only -1/0/1 values"
                                                              : "factor must not contain NaN or Inf"));
  }
  if (!std::all_of(price.values.begin(), price.values.end(), [](double p) { return std::isfinite(p); })) {
    return fail(UtilsError::schema("price must not contain NaN or Inf"));
  }
  return {};
}

}  // namespace

void event_driven_kernel(std::span<const double> signals, std::span<const double> prices,
                         const EventDrivenParams& params, std::span<double> w) {
  const std::size_t m = signals.size();
  const double stop = params.stoploss_bp;
  // Bars that are never held keep weight 0, including the bar on which a stop or timeout closes
  // the position.
  std::fill(w.begin(), w.end(), 0.0);
  std::size_t next = 0;
  // With fewer than two bars nothing can open. This also keeps `m - 2` from wrapping around in the
  // unsigned arithmetic below.
  while (m >= 2) {
    // Flat: the first signal before the last bar opens a position.
    std::size_t p = next;
    while (p <= m - 2 && signals[p] == 0.0) ++p;
    // A signal on the last bar never opens a position, because no later bar exists to hold it.
    if (p > m - 2) return;
    const double d = signals[p];
    w[p] = d;
    double entry = prices[p];
    std::uint64_t held = 0;
    std::size_t k = p + 1;
    for (; k < m; ++k) {
      const double s = signals[k];
      // A repeated signal in the same direction renews the position: the entry price moves to this
      // bar and the timeout count restarts.
      if (s * d > 0.0) {  // same direction: renew
        w[k] = d;
        entry = prices[k];
        held = 0;
        continue;
      }
      if (s * d < 0.0) break;  // opposite direction: close; bar k may open the other way
      // Return since entry, in basis points. For example, entry 100 and price 99 give -100; a long
      // position with stoploss_bp 50 stops, since -100 < -50.
      const double r = (prices[k] / entry - 1.0) * 10000.0;
      const bool stopped = d > 0.0 ? r < -stop : r > stop;
      // `held` counts the zero-signal bars held since the last entry or renewal. With timeout_bars
      // 2, bars p+1 and p+2 are held and bar p+3 closes at weight 0.
      if (stopped || held >= params.timeout_bars) break;
      w[k] = d;
      ++held;
    }
    // When the holding loop runs to the end, the position stays open through the last bar.
    if (k == m) return;
    // The closing bar is scanned again in the flat phase. On a reversal, that bar opens the
    // opposite position; after a stop or timeout its signal is 0, so the scan moves on.
    next = k;
  }
}

UtilsResult<std::vector<double>> run_event_driven(const SymbolIndex& index, const FloatColumn& factor,
                                                  const FloatColumn& price, const EventDrivenParams& params) {
  // The checks come first, so the kernel only ever sees finite prices and signals of exactly -1, 0
  // or 1.
  if (auto ok = check_inputs(factor, price, params); !ok) return fail(ok.error());
  std::vector<double> out(factor.values.size(), 0.0);
  const std::span<double> out_span(out);
  parallel_for_each(index.size(), [&](std::size_t g) {
    const auto& rows = index[g];
    const std::vector<double> signals = gather_rows(factor.values, rows);
    const std::vector<double> prices = gather_rows(price.values, rows);
    std::vector<double> w(rows.size());
    event_driven_kernel(signals, prices, params, w);
    // Groups are disjoint, so each worker writes only its own rows.
    scatter_group(out_span, rows, w);
  });
  return out;
}

}  // namespace lirn
