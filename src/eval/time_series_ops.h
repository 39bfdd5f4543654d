// Operators along one instrument's rows: Ref and Delta, the rolling statistics, Quantile, EMA, Corr and Cov.
#pragma once
#include <cstdint>

#include "common/error.h"
#include "data/value.h"
#include "eval/number_sink.h"
#include "expr/node.h"

namespace lirn {

// Every result is a number array as long as the operand series, taken from `sink`.

// Ref (kind Ref) or Delta (kind Delta) by n rows; n = 0 refers to the first row.
Value shift_value(NodeKind kind, const Value& x, std::int32_t n, const NumberSink& sink = {});
// The rolling statistic func over window (0 = expanding, partial first windows).
Value rolling_value(RollingFunc func, const Value& x, std::int32_t window, const NumberSink& sink = {});
Value quantile_value(const Value& x, std::int32_t window, double q, const NumberSink& sink = {});
// Span 0 is expanding, below 1 the smoothing factor itself, from 1 a span (alpha = 2 / (span + 1)).
Value ema_value(const Value& x, double span, const NumberSink& sink = {});
// Corr (kind Corr) or Cov (kind Cov); operands of different lengths are the Eval error
// "x and y must have same length.".
Result<Value> pair_value(NodeKind kind, const Value& x, const Value& y, std::int32_t window,
                         const NumberSink& sink = {});

}  // namespace lirn
