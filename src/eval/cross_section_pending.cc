// Stand-ins for the cross-section and resample operations until their units land; delete this file
// together with the commit that defines eval_cs_unary, eval_cs_scale and eval_tresample.
#include "common/format.h"
#include "eval/evaluator.h"

namespace lirn {

namespace {
Result<Value> not_available(const char* name) {
  return fail(FactorError::eval(fmt("operator '{}' is not available in this build", name)));
}
}  // namespace

Result<Value> eval_cs_unary(std::span<const Node>, const CsUnaryNode&, EvalContext&) { return not_available("CsUnary"); }
Result<Value> eval_cs_scale(std::span<const Node>, const CsScaleNode&, EvalContext&) { return not_available("CSScale"); }
Result<Value> eval_tresample(std::span<const Node>, const ResampleSpec&, EvalContext&) {
  return not_available("TResample");
}

}  // namespace lirn
