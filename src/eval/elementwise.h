// Element-wise operators over values: arithmetic, extremes, comparisons, logic, unary functions and If.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/error.h"
#include "data/value.h"
#include "eval/element_ops.h"
#include "eval/number_sink.h"
#include "expr/node.h"

namespace lirn {

// Number arrays are taken from `sink`.

// Add .. Less. Scalars combine once into a scalar; arrays combine row by row; in single precision the
// operands are rounded to 32 bits and the operation runs in 32 bits.
Result<Value> binary_values(BinaryOp op, const Value& left, const Value& right, bool single_precision,
                            const NumberSink& sink = {});
// Gt .. Ne on the 64-bit values; the result is a truth value.
Result<Value> compare_values(CompareOp op, const Value& left, const Value& right);
// And, Or through the truth rule; a scalar does not spread beyond its row count unless both are scalars.
Result<Value> logical_values(LogicalOp op, const Value& left, const Value& right);
// Negate, Not, Abs, Log, Log1p, Exp, Sqrt, Sign (kind names the function); never fails.
Value unary_value(NodeKind kind, const Value& operand, bool single_precision, const NumberSink& sink = {});
// Row by row over the condition's length, reading only the chosen branch; truth branches give truth.
Result<Value> if_values(const Value& cond, const Value& then, const Value& otherwise, const NumberSink& sink = {});

// Reads element i of any value as a number without bounds checks (the caller checks len()).
class NumberReader {
public:
  explicit NumberReader(const Value& v);
  double operator()(std::size_t i) const {
    if (numbers_) return numbers_[i];
    if (truths_) return truths_[i] ? 1.0 : 0.0;
    return scalar_;
  }

private:
  const double* numbers_ = nullptr;
  const std::uint8_t* truths_ = nullptr;
  double scalar_ = 0.0;
};

}  // namespace lirn
