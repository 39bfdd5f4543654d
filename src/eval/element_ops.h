// The element-wise operations on one row's numbers, shared by the evaluation of values and of runs of rows.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "data/value.h"
#include "expr/node.h"

namespace lirn {

// Rounds to the nearest 32-bit float: NaN stays NaN, magnitudes beyond the float range become
// infinities, tiny ones subnormals or zero (the cast alone is undefined past the range).
inline float narrow_to_f32(double v) {
  constexpr double overflow = 0x1.ffffffp+127;  // FLT_MAX plus half an ulp: ties round up to infinity
  if (v >= overflow) return std::numeric_limits<float>::infinity();
  if (v <= -overflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}
inline double round_to_f32(double v) { return static_cast<double>(narrow_to_f32(v)); }

namespace element {

// Greater and Less ignore one NaN operand and pick the right operand on equality.
template <class T>
T greater_of(T a, T b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a > b ? a : b;
}
template <class T>
T less_of(T a, T b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? a : b;
}

template <BinaryOp Op, class T>
T arith(T a, T b) {
  if constexpr (Op == BinaryOp::Add) return a + b;
  else if constexpr (Op == BinaryOp::Sub) return a - b;
  else if constexpr (Op == BinaryOp::Mul) return a * b;
  else if constexpr (Op == BinaryOp::Div) return a / b;
  else if constexpr (Op == BinaryOp::Power) return std::pow(a, b);
  else if constexpr (Op == BinaryOp::Greater) return greater_of(a, b);
  else return less_of(a, b);
}

// Add .. Less: in single precision the operands are rounded to 32 bits and the operation runs in 32 bits.
template <BinaryOp Op, bool Single>
struct Arith {
  double operator()(double a, double b) const {
    if constexpr (Single) {
      return static_cast<double>(arith<Op, float>(narrow_to_f32(a), narrow_to_f32(b)));
    } else {
      return arith<Op, double>(a, b);
    }
  }
};

// Gt .. Ne on the 64-bit values.
template <CompareOp Op>
struct Cmp {
  std::uint8_t operator()(double a, double b) const {
    if constexpr (Op == CompareOp::Gt) return a > b;
    else if constexpr (Op == CompareOp::Ge) return a >= b;
    else if constexpr (Op == CompareOp::Lt) return a < b;
    else if constexpr (Op == CompareOp::Le) return a <= b;
    else if constexpr (Op == CompareOp::Eq) return a == b;
    else return a != b;
  }
};

// And, Or through the truth rule.
template <LogicalOp Op>
struct Logic {
  std::uint8_t operator()(double a, double b) const {
    if constexpr (Op == LogicalOp::And) return truth(a) && truth(b);
    else return truth(a) || truth(b);
  }
};

// One unary function of a number (Negate, Abs, Log, Log1p, Exp, Sqrt, Sign), in 64 or in 32 bits; Sign
// always in 64 bits.
template <NodeKind Kind, bool Single>
double unary_fn(double x) {
  if constexpr (Kind == NodeKind::Negate) {
    if constexpr (Single) return -static_cast<double>(narrow_to_f32(x));
    else return -x;
  } else if constexpr (Kind == NodeKind::Abs) {
    if constexpr (Single) return static_cast<double>(std::fabs(narrow_to_f32(x)));
    else return std::fabs(x);
  } else if constexpr (Kind == NodeKind::Log) {
    if constexpr (Single) return static_cast<double>(std::log(narrow_to_f32(x)));
    else return std::log(x);
  } else if constexpr (Kind == NodeKind::Log1p) {
    if constexpr (Single) return std::log1p(round_to_f32(x));  // only the input is rounded
    else return std::log1p(x);
  } else if constexpr (Kind == NodeKind::Exp) {
    if constexpr (Single) return static_cast<double>(std::exp(narrow_to_f32(x)));
    else return std::exp(x);
  } else if constexpr (Kind == NodeKind::Sqrt) {
    if constexpr (Single) return static_cast<double>(std::sqrt(narrow_to_f32(x)));
    else return std::sqrt(x);
  } else {
    static_assert(Kind == NodeKind::Sign, "not a unary number function");
    if (std::isnan(x)) return x;
    if (x > 0) return 1.0;
    if (x < 0) return -1.0;
    return 0.0;
  }
}

// The loops of the binary operations over arrays and scalars. Each instantiation is one function that
// every caller runs: which operand's NaN a sum or a product of two NaNs passes on is the compiler's
// choice, made once here, so that the node evaluator and a row program agree to the last bit.
template <class Out, class F>
[[gnu::noinline]] void combine_arrays(const double* a, const double* b, Out* out, std::size_t n, F f) {
  for (std::size_t i = 0; i < n; ++i) out[i] = f(a[i], b[i]);
}
template <class Out, class F>
[[gnu::noinline]] void combine_array_scalar(const double* a, double s, Out* out, std::size_t n, F f) {
  for (std::size_t i = 0; i < n; ++i) out[i] = f(a[i], s);
}
template <class Out, class F>
[[gnu::noinline]] void combine_scalar_array(double s, const double* b, Out* out, std::size_t n, F f) {
  for (std::size_t i = 0; i < n; ++i) out[i] = f(s, b[i]);
}

}  // namespace element
}  // namespace lirn
