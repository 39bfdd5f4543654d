/*
 * Binds the rolling-window statistic kernels to registered operator functions. Those taking one
 * series and a window use series_window_op, those taking two series use pair_window_op;
 * TSQuantileDiff reads its window and quantile itself.
 */
#include "ext/foundation_window.h"

#include "common/format.h"
#include "kernels/window_statistics.h"

namespace lirn {

Result<Value> ts_vwap(const OperatorContext&, OperatorArgs args) { return pair_window_op<window_vwap>(args); }

Result<Value> ts_zscore(const OperatorContext&, OperatorArgs args) { return series_window_op<window_zscore>(args); }

Result<Value> ts_rolling_gap(const OperatorContext&, OperatorArgs args) {
  return series_window_op<window_gap>(args);
}

Result<Value> ts_bias(const OperatorContext&, OperatorArgs args) { return series_window_op<window_bias>(args); }

Result<Value> ts_iv(const OperatorContext&, OperatorArgs args) { return series_window_op<window_mean_over_std>(args); }

Result<Value> ts_xy_rsquare(const OperatorContext&, OperatorArgs args) {
  return pair_window_op<window_xy_rsquare>(args);
}

Result<Value> ts_auto_corr(const OperatorContext&, OperatorArgs args) {
  return series_window_op<window_autocorr>(args);
}

Result<Value> ts_quantile_diff(const OperatorContext&, OperatorArgs args) {
  const Series x = args.series(0);
  auto w = args.window(1);
  if (!w) return fail(w.error());
  auto q = args.scalar(2);
  if (!q) return fail(q.error());
  // Written as a negated range test so that a NaN q, which fails both comparisons, is rejected
  // too; q 1.5 gives "q must be in [0, 1], got 1.5".
  if (!(*q >= 0.0 && *q <= 1.0)) {
    return fail(FactorError::argument("TSQuantileDiff", fmt("q must be in [0, 1], got {}", *q)));
  }
  return number_result(window_quantile_diff(x.values(), *w, *q));
}

}  // namespace lirn
