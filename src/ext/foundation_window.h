// Foundation rolling statistics as registered operators: TSVwap, TSZScore, TSRollingGap, TSBias, TSIv, ...
#pragma once
#include "ext/conventions.h"

namespace lirn {

// ts_vwap and ts_xy_rsquare read two series before the window; the others read one series, then
// the window.
Result<Value> ts_vwap(const OperatorContext& ctx, OperatorArgs args);
Result<Value> ts_zscore(const OperatorContext& ctx, OperatorArgs args);
Result<Value> ts_rolling_gap(const OperatorContext& ctx, OperatorArgs args);
Result<Value> ts_bias(const OperatorContext& ctx, OperatorArgs args);
Result<Value> ts_iv(const OperatorContext& ctx, OperatorArgs args);
Result<Value> ts_xy_rsquare(const OperatorContext& ctx, OperatorArgs args);
Result<Value> ts_auto_corr(const OperatorContext& ctx, OperatorArgs args);
// Also reads a quantile q at position 2, after the window.
Result<Value> ts_quantile_diff(const OperatorContext& ctx, OperatorArgs args);

}  // namespace lirn
