/*
 * Evaluates element-wise operations on Values (scalars carrying a row count, number arrays, truth
 * arrays): arithmetic, comparisons, And/Or, unary functions, Not and If. Each public entry maps a
 * runtime operation to a template instantiation, which picks a loop by the operands' kinds: two
 * scalars give a scalar, arrays with arrays or scalars run the shared element:: loops, and any
 * other mix reads row by row through NumberReader. Number results come from the caller's
 * NumberSink, truth results from Value::fill_truths. A length mismatch fails with the error of
 * reading the shorter operand at its own end.
 */
#include "eval/elementwise.h"

#include <cmath>
#include <utility>
#include <vector>

#include "common/fault.h"

namespace lirn {

// Only the member matching the kind is set; a scalar of zero rows reads as 0.0.
NumberReader::NumberReader(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Array: numbers_ = v.array().data(); break;
    case Value::Kind::BoolArray: truths_ = v.bool_array().data(); break;
    case Value::Kind::Scalar:
    case Value::Kind::BoolScalar: scalar_ = v.len() > 0 ? v.scalar_value() : 0.0; break;
  }
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The bounds error of reading v at index (always past its end here).
std::unexpected<FactorError> out_of_bounds(const Value& v, std::size_t index) {
  // Index is at or past v's end, so get_f64 is expected to fail; its error becomes the result.
  auto r = v.get_f64(index);
  if (r) fault("element read past a value's end unexpectedly succeeded");
  return fail(r.error());
}

// Results of number type (double) or truth type (byte).
template <class Out>
Value make_scalar(Out v, std::size_t rows) {
  // Truth results become a bool scalar that is true for any nonzero byte.
  if constexpr (std::is_same_v<Out, double>) {
    return Value::scalar(v, rows);
  } else {
    return Value::bool_scalar(v != 0, rows);
  }
}
// A new array of n results for the caller to fill: numbers from the sink, truths in a buffer of their own.
template <class Out>
std::pair<Value, Out*> new_array(std::size_t n, const NumberSink& sink) {
  if constexpr (std::is_same_v<Out, double>) {
    return sink.take(n);
  } else {
    return Value::fill_truths(n);
  }
}

using element::Arith;
using element::Cmp;
using element::Logic;
using element::unary_fn;

// Row by row over n rows through readers; an operand shorter than n fails at its own length.
template <class Out, class F>
Result<Value> combine_rows(const Value& a, const Value& b, F f, const NumberSink& sink = {}) {
  // Reached for mixes involving a truth array, e.g. a 3-row truth array with a 5-row number array
  // fails with the truth array's error at index 3.
  const std::size_t n = std::max(a.len(), b.len());
  if (a.len() < n) return out_of_bounds(a, a.len());
  if (b.len() < n) return out_of_bounds(b, b.len());
  const NumberReader ra(a), rb(b);
  auto [result, out] = new_array<Out>(n, sink);
  for (std::size_t i = 0; i < n; ++i) out[i] = f(ra(i), rb(i));
  return result;
}

// Binary and Compare: scalar with scalar gives a scalar; arrays and scalars loop over the buffers.
template <class Out, class F>
Result<Value> combine_numbers(const Value& a, const Value& b, F f, const NumberSink& sink = {}) {
  using K = Value::Kind;
  if (a.is_scalar() && b.is_scalar()) {
    // The result takes the longer row count, each operand being read once at index 0.
    const std::size_t n = std::max(a.len(), b.len());
    if (n == 0) return make_scalar<Out>(Out{}, 0);  // zero rows: nothing to read
    auto x = a.get_f64(0);
    if (!x) return fail(x.error());
    auto y = b.get_f64(0);
    if (!y) return fail(y.error());
    return make_scalar<Out>(f(*x, *y), n);
  }
  if (a.kind() == K::Array && b.kind() == K::Array) {
    // Arrays of unequal lengths fail at the shorter one's end rather than being cut.
    if (a.len() != b.len()) return a.len() < b.len() ? out_of_bounds(a, a.len()) : out_of_bounds(b, b.len());
    const auto xa = a.array(), xb = b.array();
    auto [result, out] = new_array<Out>(xa.size(), sink);
    element::combine_arrays(xa.data(), xb.data(), out, xa.size(), f);
    return result;
  }
  if (a.kind() == K::Array && b.is_scalar()) {
    const auto xa = a.array();
    auto [result, out] = new_array<Out>(xa.size(), sink);
    // An empty array returns its empty result before the scalar is read, so the scalar's value is
    // never needed.
    if (xa.empty()) return result;
    auto y = b.get_f64(0);
    if (!y) return fail(y.error());
    element::combine_array_scalar(xa.data(), *y, out, xa.size(), f);
    return result;
  }
  if (a.is_scalar() && b.kind() == K::Array) {
    const auto xb = b.array();
    auto [result, out] = new_array<Out>(xb.size(), sink);
    if (xb.empty()) return result;
    auto x = a.get_f64(0);
    if (!x) return fail(x.error());
    element::combine_scalar_array(*x, xb.data(), out, xb.size(), f);
    return result;
  }
  // What remains involves a truth array.
  return combine_rows<Out>(a, b, f, sink);
}

template <BinaryOp Op>
Result<Value> binary_with(const Value& a, const Value& b, bool single, const NumberSink& sink) {
  // Precision is chosen once per call, so each loop runs a single instantiation with no branch per
  // row.
  if (single) return combine_numbers<double>(a, b, Arith<Op, true>{}, sink);
  return combine_numbers<double>(a, b, Arith<Op, false>{}, sink);
}

template <LogicalOp Op>
Result<Value> logical_with(const Value& a, const Value& b) {
  if (a.is_scalar() && b.is_scalar()) {
    const std::size_t n = std::max(a.len(), b.len());
    if (n == 0) return Value::bool_scalar(false, 0);
    auto x = a.get_f64(0);
    if (!x) return fail(x.error());
    auto y = b.get_f64(0);
    if (!y) return fail(y.error());
    return Value::bool_scalar(Logic<Op>{}(*x, *y) != 0, n);
  }
  // Two truth arrays of equal length are combined byte by byte; unequal lengths and other kinds go
  // row by row through the truth rule.
  if (a.kind() == Value::Kind::BoolArray && b.kind() == Value::Kind::BoolArray && a.len() == b.len()) {
    const auto xa = a.bool_array(), xb = b.bool_array();
    auto [result, out] = Value::fill_truths(xa.size());
    for (std::size_t i = 0; i < xa.size(); ++i) {
      if constexpr (Op == LogicalOp::And) out[i] = (xa[i] != 0) & (xb[i] != 0);
      else out[i] = (xa[i] != 0) | (xb[i] != 0);
    }
    return result;
  }
  return combine_rows<std::uint8_t>(a, b, Logic<Op>{});
}

template <class F>
Value map_numbers(const Value& v, F f, const NumberSink& sink) {
  switch (v.kind()) {
    case Value::Kind::Scalar:
    case Value::Kind::BoolScalar:
      // A scalar of zero rows gives NaN without calling f; every kind yields numbers, truths
      // reading as 1.0 and 0.0.
      return Value::scalar(v.len() > 0 ? f(v.scalar_value()) : kNaN, v.len());
    case Value::Kind::Array: {
      const auto x = v.array();
      auto [result, out] = sink.take(x.size());
      for (std::size_t i = 0; i < x.size(); ++i) out[i] = f(x[i]);
      return result;
    }
    case Value::Kind::BoolArray: {
      const auto x = v.bool_array();
      auto [result, out] = sink.take(x.size());
      for (std::size_t i = 0; i < x.size(); ++i) out[i] = f(x[i] ? 1.0 : 0.0);
      return result;
    }
  }
  fault("unknown value kind");
}

template <NodeKind Kind>
Value unary_with(const Value& v, bool single, const NumberSink& sink) {
  // Through lambdas, not function pointers, so that the function is inlined into the loop.
  if (single) return map_numbers(v, [](double x) { return unary_fn<Kind, true>(x); }, sink);
  return map_numbers(v, [](double x) { return unary_fn<Kind, false>(x); }, sink);
}

Value not_value(const Value& v) {
  // A scalar of zero rows gives false with zero rows.
  if (v.is_scalar()) return Value::bool_scalar(v.len() > 0 && !truth(v.scalar_value()), v.len());
  const NumberReader r(v);
  auto [result, out] = Value::fill_truths(v.len());
  for (std::size_t i = 0; i < v.len(); ++i) out[i] = !truth(r(i));
  return result;
}

template <class Out>
Result<Value> choose_rows(const Value& cond, const Value& then, const Value& otherwise, const NumberSink& sink = {}) {
  // The row count comes from the condition; a branch shorter than it fails only at the first row
  // that picks it, e.g. a 4-row condition with a 2-row then-branch fails at the first true row
  // from index 2 on.
  const std::size_t n = cond.len();
  const NumberReader rc(cond), rt(then), ro(otherwise);
  const std::size_t lt = then.len(), lo = otherwise.len();
  auto [result, out] = new_array<Out>(n, sink);
  for (std::size_t i = 0; i < n; ++i) {
    double v;
    if (truth(rc(i))) {
      if (i >= lt) return out_of_bounds(then, i);
      v = rt(i);
    } else {
      if (i >= lo) return out_of_bounds(otherwise, i);
      v = ro(i);
    }
    if constexpr (std::is_same_v<Out, double>) out[i] = v;
    else out[i] = truth(v);
  }
  return result;
}

}  // namespace

Result<Value> binary_values(BinaryOp op, const Value& left, const Value& right, bool single, const NumberSink& sink) {
  switch (op) {
    case BinaryOp::Add: return binary_with<BinaryOp::Add>(left, right, single, sink);
    case BinaryOp::Sub: return binary_with<BinaryOp::Sub>(left, right, single, sink);
    case BinaryOp::Mul: return binary_with<BinaryOp::Mul>(left, right, single, sink);
    case BinaryOp::Div: return binary_with<BinaryOp::Div>(left, right, single, sink);
    case BinaryOp::Power: return binary_with<BinaryOp::Power>(left, right, single, sink);
    case BinaryOp::Greater: return binary_with<BinaryOp::Greater>(left, right, single, sink);
    case BinaryOp::Less: return binary_with<BinaryOp::Less>(left, right, single, sink);
  }
  fault("unknown binary operation");
}

Result<Value> compare_values(CompareOp op, const Value& left, const Value& right) {
  switch (op) {
    case CompareOp::Gt: return combine_numbers<std::uint8_t>(left, right, Cmp<CompareOp::Gt>{});
    case CompareOp::Ge: return combine_numbers<std::uint8_t>(left, right, Cmp<CompareOp::Ge>{});
    case CompareOp::Lt: return combine_numbers<std::uint8_t>(left, right, Cmp<CompareOp::Lt>{});
    case CompareOp::Le: return combine_numbers<std::uint8_t>(left, right, Cmp<CompareOp::Le>{});
    case CompareOp::Eq: return combine_numbers<std::uint8_t>(left, right, Cmp<CompareOp::Eq>{});
    case CompareOp::Ne: return combine_numbers<std::uint8_t>(left, right, Cmp<CompareOp::Ne>{});
  }
  fault("unknown comparison");
}

Result<Value> logical_values(LogicalOp op, const Value& left, const Value& right) {
  if (op == LogicalOp::And) return logical_with<LogicalOp::And>(left, right);
  return logical_with<LogicalOp::Or>(left, right);
}

Value unary_value(NodeKind kind, const Value& v, bool single, const NumberSink& sink) {
  switch (kind) {
    case NodeKind::Negate: return unary_with<NodeKind::Negate>(v, single, sink);
    case NodeKind::Not: return not_value(v);
    case NodeKind::Abs: return unary_with<NodeKind::Abs>(v, single, sink);
    case NodeKind::Log: return unary_with<NodeKind::Log>(v, single, sink);
    case NodeKind::Log1p: return unary_with<NodeKind::Log1p>(v, single, sink);
    case NodeKind::Exp: return unary_with<NodeKind::Exp>(v, single, sink);
    case NodeKind::Sqrt: return unary_with<NodeKind::Sqrt>(v, single, sink);
    // Sign always runs in 64 bits, whatever single says.
    case NodeKind::Sign: return unary_with<NodeKind::Sign>(v, false, sink);
    default: fault("not a unary node kind");
  }
}

Result<Value> if_values(const Value& cond, const Value& then, const Value& otherwise, const NumberSink& sink) {
  // The result is a truth value only when both branches are; the condition may be of any kind.
  if (then.is_bool() && otherwise.is_bool()) return choose_rows<std::uint8_t>(cond, then, otherwise);
  return choose_rows<double>(cond, then, otherwise, sink);
}

}  // namespace lirn
