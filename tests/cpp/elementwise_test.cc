/*
 * Tests the element-wise kernels: arithmetic, comparison, logic, unary functions, If, and rounding
 * to 32-bit floats. Scalars are built with an explicit row count, and arrays and truth arrays come
 * from vectors. Each test passes these values through the kernel functions and checks the result's
 * kind, its length and each element. Errors are checked by kind and exact message, so the text of
 * out-of-bounds reports is part of what is pinned down.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "eval/elementwise.h"

using namespace lirn;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

Value arr(std::vector<double> v) { return Value::from_vec(std::move(v)); }
Value bools(std::vector<std::uint8_t> v) { return Value::from_bool_vec(std::move(v)); }

// Same bits, except that every NaN equals every NaN.
bool same(double a, double b) {
  // NaN is tested first because NaN never compares equal with ==. The sign bit separates 0.0 from
  // -0.0, which == treats as equal, so same(0.0, -0.0) is false.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

// The kind and length are asserted first, so a wrong shape stops the test before any element is
// indexed.
void expect_numbers(const Result<Value>& r, const std::vector<double>& want) {
  ASSERT_TRUE(r.has_value()) << r.error().display();
  ASSERT_EQ(r->kind(), Value::Kind::Array);
  const auto got = r->array();
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(same(got[i], want[i])) << "row " << i << ": " << got[i];
}

void expect_truths(const Result<Value>& r, const std::vector<std::uint8_t>& want) {
  ASSERT_TRUE(r.has_value()) << r.error().display();
  ASSERT_EQ(r->kind(), Value::Kind::BoolArray);
  const auto got = r->bool_array();
  ASSERT_EQ(std::vector<std::uint8_t>(got.begin(), got.end()), want);
}

// Only evaluation errors are expected here, and the message must match character for character.
void expect_error(const Result<Value>& r, const std::string& text) {
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), FactorError::Kind::Eval);
  EXPECT_EQ(r.error().text(), text);
}

}  // namespace

TEST(Elementwise, ArithmeticFollowsIeee) {
  const Value x = arr({1, -1, 0, NaN});
  const Value zero = Value::scalar(0, 4);
  // Dividing by a zero scalar: 1/0 gives Inf, -1/0 gives -Inf, 0/0 gives NaN, and NaN stays NaN.
  expect_numbers(binary_values(BinaryOp::Div, x, zero, false), {Inf, -Inf, NaN, NaN});
  expect_numbers(binary_values(BinaryOp::Sub, arr({Inf, 1}), arr({Inf, NaN}), false), {NaN, NaN});
  expect_numbers(binary_values(BinaryOp::Mul, Value::scalar(2, 4), x, false), {2, -2, 0, NaN});
  // pow's special values: x^0 = 1 (NaN x too), 1^y = 1 (NaN y too), negative base with fraction, +0^-1.
  expect_numbers(binary_values(BinaryOp::Power, arr({NaN, 1, -2, 0}), arr({0, NaN, 0.5, -1}), false),
                 {1, 1, NaN, Inf});
}

TEST(Elementwise, ScalarsCombineOnceAndArraysKeepTheirLength) {
  // Two scalars give a scalar with the shared row count of 5, holding the single sum 3.
  auto both = binary_values(BinaryOp::Add, Value::scalar(1, 5), Value::scalar(2, 5), false);
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->kind(), Value::Kind::Scalar);
  EXPECT_EQ(both->len(), 5u);
  EXPECT_EQ(both->scalar_value(), 3.0);
  // The scalar's row count is not compared with the array's length.
  expect_numbers(binary_values(BinaryOp::Add, arr({1, 2, 3, 4, 5}), Value::scalar(1, 2), false), {2, 3, 4, 5, 6});
  // The true scalar reads as 1, so 1 < 1 is false, and the result stays a bool scalar.
  auto cmp = compare_values(CompareOp::Lt, Value::scalar(1, 3), Value::bool_scalar(true, 3));
  ASSERT_TRUE(cmp.has_value());
  EXPECT_EQ(cmp->kind(), Value::Kind::BoolScalar);
  EXPECT_FALSE(cmp->bool_scalar_value());
}

TEST(Elementwise, GreaterAndLessSkipOneNaNAndPreferTheRightOnTies) {
  // Where one side is NaN, the other side is returned. Where both sides are equal zeros of
  // opposite sign, the right operand's sign is kept, as the 0.0 and -0.0 rows show.
  const Value a = arr({NaN, 2, NaN, -0.0, 0.0, 1});
  const Value b = arr({2, NaN, NaN, 0.0, -0.0, 3});
  expect_numbers(binary_values(BinaryOp::Greater, a, b, false), {2, 2, NaN, 0.0, -0.0, 3});
  expect_numbers(binary_values(BinaryOp::Less, a, b, false), {2, 2, NaN, 0.0, -0.0, 1});
}

TEST(Elementwise, ComparisonsWithNaNAreFalseExceptNe) {
  const Value x = arr({1, NaN, -Inf});
  const Value nan = Value::scalar(NaN, 3);
  // The five ordering and equality operators all give false against a NaN scalar.
  for (CompareOp op : {CompareOp::Gt, CompareOp::Ge, CompareOp::Lt, CompareOp::Le, CompareOp::Eq}) {
    expect_truths(compare_values(op, x, nan), {0, 0, 0});
  }
  expect_truths(compare_values(CompareOp::Ne, x, nan), {1, 1, 1});
  // 0.0 == -0.0 holds, because equality goes by value and not by bits.
  expect_truths(compare_values(CompareOp::Eq, arr({0.0, 1}), arr({-0.0, 2})), {1, 0});
}

TEST(Elementwise, TruthRuleInLogicAndNot) {
  // A value is true when it is neither zero nor NaN. NaN, 0 and -0.0 are false, while even -1e-300
  // is true.
  const Value x = arr({NaN, 0, 2, -0.0, -1e-300});
  expect_truths(Result<Value>(unary_value(NodeKind::Not, x, false)), {1, 1, 0, 1, 0});
  expect_truths(logical_values(LogicalOp::And, x, Value::scalar(1, 5)), {0, 0, 1, 0, 1});
  expect_truths(logical_values(LogicalOp::Or, bools({0, 1, 0}), bools({0, 0, 1})), {0, 1, 1});
  // NaN Or true gives true, and a scalar Or a scalar stays a scalar of the same row count.
  auto scalars = logical_values(LogicalOp::Or, Value::scalar(NaN, 4), Value::bool_scalar(true, 4));
  ASSERT_TRUE(scalars.has_value());
  EXPECT_EQ(scalars->kind(), Value::Kind::BoolScalar);
  EXPECT_TRUE(scalars->bool_scalar_value());
  // In logic a scalar does not spread beyond its row count.
  expect_error(logical_values(LogicalOp::And, bools({1, 1, 1}), Value::scalar(1, 2)),
               "index 2 out of bounds for scalar of length 2");
}

TEST(Elementwise, TruthArraysReadAsOneAndZero) {
  // The comparison gives {1, 0, 1}, which scales {10, 20, 30} to {10, 0, 30}. Negating a false row
  // gives -0.0.
  auto positive = compare_values(CompareOp::Gt, arr({1, -1, 1}), Value::scalar(0, 3));
  ASSERT_TRUE(positive.has_value());
  expect_numbers(binary_values(BinaryOp::Mul, *positive, arr({10, 20, 30}), false), {10, 0, 30});
  expect_numbers(Result<Value>(unary_value(NodeKind::Negate, *positive, false)), {-1.0, -0.0, -1.0});
}

TEST(Elementwise, UnaryFunctions) {
  const Value x = arr({-0.0, NaN, 4, -1, 0});
  // Sign maps -0.0 to +0.0, but Sqrt keeps -0.0, as IEEE sqrt does. The log of either zero is
  // -Inf.
  expect_numbers(Result<Value>(unary_value(NodeKind::Sign, x, false)), {0.0, NaN, 1, -1, 0.0});
  expect_numbers(Result<Value>(unary_value(NodeKind::Abs, x, false)), {0.0, NaN, 4, 1, 0});
  expect_numbers(Result<Value>(unary_value(NodeKind::Sqrt, x, false)), {-0.0, NaN, 2, NaN, 0});
  expect_numbers(Result<Value>(unary_value(NodeKind::Log, x, false)), {-Inf, NaN, std::log(4.0), NaN, -Inf});
  expect_numbers(Result<Value>(unary_value(NodeKind::Log1p, arr({-1, -2, 0}), false)), {-Inf, NaN, 0});
  expect_numbers(Result<Value>(unary_value(NodeKind::Exp, arr({0, -Inf}), false)), {1, 0});
  // A unary function applied to a scalar returns a scalar with the same row count instead of
  // expanding it to an array.
  const Value s = unary_value(NodeKind::Abs, Value::scalar(-2, 3), false);
  EXPECT_EQ(s.kind(), Value::Kind::Scalar);
  EXPECT_EQ(s.len(), 3u);
  EXPECT_EQ(s.scalar_value(), 2.0);
}

TEST(Elementwise, IfReadsOnlyTheChosenBranch) {
  // The NaN condition is false and picks the else branch, where bool false reads as 0.
  const Value cond = arr({0, NaN, 1, 1});
  expect_numbers(if_values(cond, Value::scalar(1, 4), Value::bool_scalar(false, 4)), {0, 0, 1, 1});
  expect_truths(if_values(Value::scalar(1, 2), bools({1, 0}), Value::bool_scalar(false, 2)), {1, 0});
  // The else-branch has 2 elements: fine while only the then-branch is read past them.
  expect_numbers(if_values(arr({0, 0, 1, 1}), arr({1, 2, 3, 4}), arr({-1, -2})), {-1, -2, 3, 4});
  // Row 2 is false here, so it reads the else array at index 2, past its length of 2.
  expect_error(if_values(arr({0, 0, 0, 1}), arr({1, 2, 3, 4}), arr({-1, -2})),
               "index 2 out of bounds for array of length 2");
  // Three scalars still give an array of the condition's length.
  expect_numbers(if_values(Value::scalar(1, 3), Value::scalar(7, 3), Value::scalar(8, 3)), {7, 7, 7});
}

TEST(Elementwise, LengthMismatchFailsAtTheShorterLength) {
  // The first operand has 5 elements, so reading index 5 fails in the shorter operand.
  expect_error(binary_values(BinaryOp::Add, arr({1, 2, 3, 4, 5}), arr({1, 2, 3, 4, 5, 6, 7}), false),
               "index 5 out of bounds for array of length 5");
  expect_error(compare_values(CompareOp::Gt, bools({1, 0, 1}), arr({1})), "index 1 out of bounds for array of length 1");
  expect_error(logical_values(LogicalOp::Or, bools({1}), bools({1, 0})),
               "index 1 out of bounds for bool array of length 1");
}

TEST(Elementwise, ZeroRowsGiveEmptyResults) {
  // A scalar of zero rows combines with empty arrays and with other zero-row scalars, and gives
  // length 0 in every kernel.
  const Value none = Value::scalar(5, 0);
  auto sum = binary_values(BinaryOp::Add, none, Value::scalar(1, 0), false);
  ASSERT_TRUE(sum.has_value());
  EXPECT_EQ(sum->len(), 0u);
  expect_numbers(binary_values(BinaryOp::Add, arr({}), none, false), {});
  expect_truths(compare_values(CompareOp::Gt, none, arr({})), {});
  EXPECT_EQ(unary_value(NodeKind::Log, none, false).len(), 0u);
  auto both = logical_values(LogicalOp::And, none, Value::bool_scalar(true, 0));
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->len(), 0u);
  expect_numbers(if_values(arr({}), none, none), {});
}

TEST(Elementwise, SinglePrecisionRoundsArithmeticOnly) {
  // Both inputs are already rounded to float. The single-precision sum is rounded again, so it
  // gives float 0.3, not the 64-bit 0.30000000000000004.
  const Value x = Value::scalar(round_to_f32(0.1), 1), y = Value::scalar(round_to_f32(0.2), 1);
  auto sum = binary_values(BinaryOp::Add, x, y, true);
  ASSERT_TRUE(sum.has_value());
  EXPECT_EQ(sum->scalar_value(), 0.30000001192092896);
  // Comparisons see the 64-bit values: these differ only below 32-bit precision.
  expect_truths(compare_values(CompareOp::Lt, arr({1.0}), arr({1.0 + 1e-12})), {1});
  // Both operands round to 1.0 in single precision, so the difference is 0 and Greater returns
  // 1.0.
  expect_numbers(binary_values(BinaryOp::Sub, arr({1.0 + 1e-12}), arr({1.0}), true), {0});
  expect_numbers(binary_values(BinaryOp::Greater, arr({1.0 + 1e-12}), arr({1.0}), true), {1.0});
  expect_numbers(binary_values(BinaryOp::Power, arr({2}), arr({0.5}), true),
                 {static_cast<double>(std::pow(2.0f, 0.5f))});
  expect_numbers(Result<Value>(unary_value(NodeKind::Negate, arr({0.1}), true)), {-round_to_f32(0.1)});
  expect_numbers(Result<Value>(unary_value(NodeKind::Sqrt, arr({2}), true)), {static_cast<double>(std::sqrt(2.0f))});
  // Log1p rounds only its input; Sign keeps 64 bits.
  expect_numbers(Result<Value>(unary_value(NodeKind::Log1p, arr({0.1}), true)), {std::log1p(round_to_f32(0.1))});
  // 1e-60 underflows to zero as a float, yet Sign still gives 1, because Sign reads the 64-bit
  // value.
  expect_numbers(Result<Value>(unary_value(NodeKind::Sign, arr({1e-60}), true)), {1});
}

TEST(Elementwise, RoundingToSinglePrecision) {
  // Floats near FLT_MAX are spaced 2^104 apart. Adding 2^102 rounds back down to FLT_MAX, while
  // 2^103 is exactly halfway and rounds to even, which overflows to Inf. 1e-46 lies below half the
  // smallest subnormal float, so it rounds to 0.0.
  const double flt_max = std::numeric_limits<float>::max();
  const struct {
    double in, out;
  } cases[] = {
      {0.1, 0.100000001490116119384765625}, {1e39, Inf},  {-1e39, -Inf},
      {flt_max, flt_max},                   {flt_max + 0x1p102, flt_max},
      {flt_max + 0x1p103, Inf},             {1e-46, 0.0}, {NaN, NaN},
  };
  for (const auto& c : cases) EXPECT_TRUE(same(round_to_f32(c.in), c.out)) << c.in;
}
