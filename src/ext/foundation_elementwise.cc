/*
 * Implements the foundation operators that transform one series value by value, plus the
 * CSExtFeature operator that copies a named data field. The stateless functions read their series
 * and scalars through OperatorArgs and return a new number array as long as the input, most of
 * them through map_series. A scalar's read error is returned unaltered. CSExtFeature is created
 * once per call from its string literal, reports its field through required_fields and reads that
 * field from the context at each evaluation.
 */
#include "ext/foundation_elementwise.h"

#include <algorithm>
#include <cmath>

#include "common/fault.h"
#include "common/format.h"

namespace lirn {

Result<Value> cs_fill_na(const OperatorContext&, OperatorArgs args) {
  const Series x = args.series(0);
  auto fill = args.scalar(1);
  if (!fill) return fail(fill.error());
  // A NaN fill leaves the copy as it is, since replacing NaN with NaN changes nothing; with fill
  // 0, [1, NaN, 3] becomes [1, 0, 3].
  const double f = *fill;
  std::vector<double> out(x.values().begin(), x.values().end());
  if (!std::isnan(f)) {
    for (double& v : out) {
      if (std::isnan(v)) v = f;
    }
  }
  return number_result(std::move(out));
}

Result<Value> cs_tanh(const OperatorContext&, OperatorArgs args) {
  return map_series(args.series(0), [](double v) { return std::tanh(v); });
}

Result<Value> cs_inv(const OperatorContext&, OperatorArgs args) {
  // Zero of either sign gives NaN instead of an infinity; 4 gives 0.25.
  return map_series(args.series(0), [](double v) { return v == 0.0 ? kNaN : 1.0 / v; });
}

Result<Value> cs_sin(const OperatorContext&, OperatorArgs args) {
  return map_series(args.series(0), [](double v) { return std::sin(v); });
}

Result<Value> cs_cos(const OperatorContext&, OperatorArgs args) {
  return map_series(args.series(0), [](double v) { return std::cos(v); });
}

Result<Value> cs_exp(const OperatorContext&, OperatorArgs args) {
  return map_series(args.series(0), [](double v) { return std::exp(v); });
}

Result<Value> cs_tan(const OperatorContext&, OperatorArgs args) {
  return map_series(args.series(0), [](double v) { return std::tan(v); });
}

Result<Value> cs_clip(const OperatorContext&, OperatorArgs args) {
  const Series x = args.series(0);
  auto lower = args.scalar(1);
  if (!lower) return fail(lower.error());
  auto upper = args.scalar(2);
  if (!upper) return fail(upper.error());
  const double lo = *lower, hi = *upper;
  if (!(lo <= hi)) {
    // Reversed or NaN bounds cannot clamp: a series without any number passes, any number faults.
    const auto values = x.values();
    if (std::any_of(values.begin(), values.end(), [](double v) { return !std::isnan(v); })) {
      fault(fmt("min > max, or either was NaN. min = {}, max = {}", format_real_debug(lo), format_real_debug(hi)));
    }
    return number_result(std::vector<double>(values.begin(), values.end()));
  }
  // With lo 0 and hi 1, 1.5 becomes min(1, 1.5) = 1 and -2 becomes max(0, -2) = 0.
  return map_series(x, [lo, hi](double v) { return std::min(hi, std::max(lo, v)); });
}

Result<std::unique_ptr<Operator>> CSExtFeature::create(const OperatorCall& call) {
  // Only the first argument is checked; any further ones are not read.
  if (call.args.empty()) return fail(FactorError::argument(call.name, fmt("missing argument at position {}", 0)));
  const CallArg& first = call.args.front();
  if (!first.is_string || !first.text) {
    return fail(FactorError::argument(call.name, fmt("argument at position {} is not a string", 0)));
  }
  return std::unique_ptr<Operator>(new CSExtFeature(*first.text));
}

Result<Value> CSExtFeature::evaluate(const OperatorContext& ctx, std::span<const Value>) const {
  auto column = ctx.data.get_field(field_);
  if (!column) return fail(column.error());
  return number_result(std::vector<double>(column->begin(), column->end()));
}

void CSExtFeature::required_fields(std::unordered_set<std::string>& fields) const { fields.insert(field_); }

}  // namespace lirn
