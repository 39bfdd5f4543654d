// Foundation returns, ranks and smoothers as registered operators: TSLogRet, TSPctSigmoid, TSSnr, TSMar, ...
#pragma once
#include "ext/conventions.h"

namespace lirn {

Result<Value> ts_log_ret(const OperatorContext& ctx, OperatorArgs args);
Result<Value> ts_pct_sigmoid(const OperatorContext& ctx, OperatorArgs args);
Result<Value> ts_snr(const OperatorContext& ctx, OperatorArgs args);
Result<Value> ts_mar(const OperatorContext& ctx, OperatorArgs args);
Result<Value> ts_rank_sub(const OperatorContext& ctx, OperatorArgs args);
Result<Value> ts_rank_div(const OperatorContext& ctx, OperatorArgs args);
Result<Value> ts_ultimate_smooth(const OperatorContext& ctx, OperatorArgs args);
Result<Value> ts_gaussian_smooth(const OperatorContext& ctx, OperatorArgs args);

}  // namespace lirn
