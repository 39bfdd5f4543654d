// The TSNorm operators: one time-series normalisation method per operator, applied per instrument.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/error.h"
#include "data/value.h"
#include "ext/conventions.h"
#include "utils/common/utils_error.h"
#include "utils/ts_norm/method.h"

namespace lirn {

// The real parameter at `pos`, or `fallback` when the call stops before it. An unreadable value is
// Argument(op, "argument {pos}: {read error}"); any number, NaN and infinities included, is accepted.
Result<double> ts_norm_param_f64(std::string_view op, const OperatorArgs& args, std::size_t pos, double fallback);

// The count parameter at `pos`, or `fallback`. NaN, infinite and negative values are
// Argument(op, "argument {pos} must be a finite non-negative number, got {value}"); the rest is
// truncated toward zero and saturated to 2^64 - 1 (-0 reads as 0).
Result<std::uint64_t> ts_norm_param_usize(std::string_view op, const OperatorArgs& args, std::size_t pos,
                                          std::uint64_t fallback);

// The method's checks, then the method over the series: a number array of the series' length.
Result<Value> run_ts_norm(std::string_view op, const TsNormMethod& method, std::span<const double> x);

// Argument(op, message): the method's own message without the display prefix, or the series-length
// message of SeriesTooShort.
FactorError map_ts_norm_error(std::string_view op, const UtilsError& error);

}  // namespace lirn
