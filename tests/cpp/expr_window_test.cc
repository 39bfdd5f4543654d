/*
 * Checks the look-back and look-ahead that compile_expression reports: the rows an expression
 * needs before and after each output row. requirement_of compiles against test_registry, so
 * registered operators such as MyOp and Lag3 take part. It formats the result as "(look_back,
 * look_ahead)" or returns the error text.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/format.h"
#include "expr/compiler.h"
#include "expr_test_support.h"

using namespace lirn;

namespace {

std::string requirement_of(const std::string& text) {
  auto c = compile_expression(text, &lirn::testing::test_registry(), nullptr);
  if (!c) return c.error().display();
  return fmt("({}, {})", c->look_back, c->look_ahead);
}

}  // namespace

// A window n needs n-1 rows back, and Ref looks back for positive n and ahead for negative n.
// Nesting adds and branches take the maximum: Mean(Ref($close, 5), 10) gives 5 + 9 = 14, and
// Corr(Mean($x, 5), Ref($y, 2), 10) gives max(4, 2) + 9 = 13. EMA truncates its span first, so
// 10.9 gives 9.
TEST(WindowAnalysis, LookBackAndLookAheadOfTheRoot) {
  const std::pair<const char*, const char*> cases[] = {
      {"$close", "(0, 0)"},
      {"Mean($close, 20)", "(19, 0)"},
      {"Mean($close, 0)", "(0, 0)"},
      {"Mean($close, 1)", "(0, 0)"},
      {"Ref($close, 5)", "(5, 0)"},
      {"Ref($close, -3)", "(0, 3)"},
      {"Ref($close, 0)", "(0, 0)"},
      {"Delta(Ref($close, -2), 4)", "(4, 2)"},
      {"Mean(Ref($close, 5), 10)", "(14, 0)"},
      {"Corr(Mean($x, 5), Ref($y, 2), 10)", "(13, 0)"},
      {"Cov(Ref($x, -1), $y, 1)", "(0, 1)"},
      {"EMA($x, 10)", "(9, 0)"},
      {"EMA($x, 10.9)", "(9, 0)"},
      {"EMA($x, 1)", "(0, 0)"},
      {"EMA($x, 0.5)", "(0, 0)"},
      {"EMA($x, 0)", "(0, 0)"},
      {"Quantile($x, 5, 0.5)", "(4, 0)"},
      {"Rolling($x, 5, 'mean')", "(4, 0)"},
      {"If($c > 0, Ref($x, 2), Ref($x, -1))", "(2, 1)"},
      {"Ref($x, 3) > Ref($x, -2)", "(3, 2)"},
      {"CSRank(Mean($x, 5))", "(4, 0)"},
      {"CSScale(Ref($x, 3), 2)", "(3, 0)"},
      {"ChangeInstrument('AAPL', Mean($x, 5))", "(4, 0)"},
      {"Mask(Ref($x, -1), 'AAPL')", "(0, 1)"},
      {"TResample(Ref($x, 2), 'D', 'sum')", "(2, 0)"},
      {"-Abs(Log(Ref($x, 1)))", "(1, 0)"},
      {"MyOp(Mean($x, 5), Ref($y, -2))", "(4, 2)"},
      {"MyOp()", "(0, 0)"},
      {"Lag3(Ref($x, -1))", "(3, 1)"},
      {"Mean(Lag3($x), 3)", "(5, 0)"},
      {"a = Mean($x, 30); b = a + Ref(a, 1); b", "(30, 0)"},
      {"a = Ref($x, 9); $y", "(0, 0)"},  // a node the root does not reach adds nothing
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(requirement_of(text), expected) << text;
}

// Sums clamp at 2147483647 instead of wrapping. EMA with span 1e300 clamps the span to 2147483647
// and needs one less, 2147483646; adding the 10 rows of Ref then saturates.
TEST(WindowAnalysis, SumsSaturateAtThe32BitLimits) {
  const std::pair<const char*, const char*> cases[] = {
      {"Ref(Ref($x, 2147483647), 5)", "(2147483647, 0)"},
      {"Ref(Ref($x, -1e10), -5)", "(0, 2147483647)"},
      {"Mean(Mean($x, 1e10), 1e10)", "(2147483647, 0)"},
      {"EMA($x, 1e300)", "(2147483646, 0)"},
      {"EMA(Ref($x, 10), 1e300)", "(2147483647, 0)"},
      {"Corr(Ref($x, 2147483647), $y, 3)", "(2147483647, 0)"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(requirement_of(text), expected) << text;
}

// Each level adds 1 to the look-back, so a depth of 100000 gives 100000.
TEST(WindowAnalysis, DeepGraphsNeedNoRecursion) {
  // 100 000 statements, each a window over the one before: a graph 100 000 nodes deep.
  std::string text = "a0 = $x\n";
  const int depth = 100000;
  for (int i = 1; i <= depth; ++i) text += fmt("a{} = Mean(a{}, 2)\n", i, i - 1);
  text += fmt("a{}", depth);
  auto c = compile_expression(text, nullptr, nullptr);
  ASSERT_TRUE(c) << c.error().display();
  EXPECT_EQ(c->look_back, depth);
  EXPECT_EQ(c->look_ahead, 0);
}
