// Row-by-row transforms of one series (fill, tanh, reciprocal, sin, cos, exp, tan, clamp) and CSExtFeature.
#pragma once
#include <memory>
#include <string>
#include <unordered_set>

#include "ext/conventions.h"

namespace lirn {

Result<Value> cs_fill_na(const OperatorContext& ctx, OperatorArgs args);
Result<Value> cs_tanh(const OperatorContext& ctx, OperatorArgs args);
Result<Value> cs_inv(const OperatorContext& ctx, OperatorArgs args);
Result<Value> cs_sin(const OperatorContext& ctx, OperatorArgs args);
Result<Value> cs_cos(const OperatorContext& ctx, OperatorArgs args);
Result<Value> cs_exp(const OperatorContext& ctx, OperatorArgs args);
Result<Value> cs_tan(const OperatorContext& ctx, OperatorArgs args);
Result<Value> cs_clip(const OperatorContext& ctx, OperatorArgs args);

// Reads the current instrument's field named by the call's string literal.
class CSExtFeature final : public Operator {
public:
  // Argument errors, under the matched name: "missing argument at position 0", "argument at position
  // 0 is not a string".
  static Result<std::unique_ptr<Operator>> create(const OperatorCall& call);

  Result<Value> evaluate(const OperatorContext& ctx, std::span<const Value> args) const override;
  void required_fields(std::unordered_set<std::string>& fields) const override;

private:
  explicit CSExtFeature(std::string field) : field_(std::move(field)) {}
  std::string field_;  // exactly as the literal gives it
};

}  // namespace lirn
