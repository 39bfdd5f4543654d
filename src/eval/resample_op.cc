// The TResample node: the child's series resampled over the instrument's date-times.
#include <vector>

#include "eval/evaluator.h"
#include "eval/resample.h"

namespace lirn {

Result<Value> eval_tresample(std::span<const Node> nodes, const ResampleSpec& spec, EvalContext& ctx) {
  Result<Value> child = eval_node(nodes, spec.child, ctx);
  if (!child) return child;
  const auto dates = ctx.data->dates();
  if (child->kind() == Value::Kind::Array) {
    return Value::from_vec(resample_series(child->array(), dates, spec.frequency, spec.agg));
  }
  const std::vector<double> series = child->to_vec();
  return Value::from_vec(resample_series(series, dates, spec.frequency, spec.agg));
}

}  // namespace lirn
