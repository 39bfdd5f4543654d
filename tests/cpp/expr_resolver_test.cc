/*
 * Checks how compile_expression turns call names into nodes, reading the result back through
 * compile_shown, which prints the root node or the error text. Names match without regard to case
 * on the part after the last dot. Arguments are folded to constants where the operator needs one,
 * and several forms are rewritten into other nodes, such as Feature into a field reference and
 * Rolling into a window node. Failures are checked message by message, pinning the order of the
 * argument checks and the text position of the failing call. The last test resolves through
 * test_registry, where names no builtin claims go to registered factories that receive an
 * OperatorCall describing each argument.
 */
#include <gtest/gtest.h>

#include <string>

#include "expr/compiler.h"
#include "expr_test_support.h"

using namespace lirn;
using lirn::testing::compile_shown;
using lirn::testing::TextCase;
using lirn::testing::last_call;
using lirn::testing::test_registry;

// Every builtin name compiles to its own node, ignoring case. Feature and PFeature become field
// references that keep the quoted text verbatim, spaces included. Rolling with 'sum' becomes a Sum
// node, and TResample prints its parsed frequency and the numeric value of its aggregation.
TEST(Resolver, EveryBuiltinNameBuildsItsNode) {
  const TextCase cases[] = {
      {"Gt($a, $b)", "Gt($a, $b)"}, {"ge($a, $b)", "Ge($a, $b)"}, {"LT($a, $b)", "Lt($a, $b)"},
      {"Le($a, $b)", "Le($a, $b)"}, {"Eq($a, $b)", "Eq($a, $b)"}, {"Ne($a, $b)", "Ne($a, $b)"},
      {"Add($a, $b)", "Add($a, $b)"}, {"Sub($a, $b)", "Sub($a, $b)"}, {"Mul($a, $b)", "Mul($a, $b)"},
      {"Div($a, $b)", "Div($a, $b)"}, {"Power($a, $b)", "Power($a, $b)"},
      {"Greater($a, $b)", "Greater($a, $b)"}, {"Less($a, $b)", "Less($a, $b)"},
      {"And($a, $b)", "And($a, $b)"}, {"Or($a, $b)", "Or($a, $b)"}, {"Not($a)", "Not($a)"},
      {"Abs($a)", "Abs($a)"}, {"Log($a)", "Log($a)"}, {"Log1p($a)", "Log1p($a)"}, {"Exp($a)", "Exp($a)"},
      {"Sqrt($a)", "Sqrt($a)"}, {"Sign($a)", "Sign($a)"}, {"If($c, $a, $b)", "If($c, $a, $b)"},
      {"Ref($a, 2)", "Ref($a, 2)"}, {"Delta($a, -2)", "Delta($a, -2)"},
      {"Mean($a, 5)", "Mean($a, 5)"}, {"Sum($a, 5)", "Sum($a, 5)"}, {"Std($a, 5)", "Std($a, 5)"},
      {"Var($a, 5)", "Var($a, 5)"}, {"Max($a, 5)", "Max($a, 5)"}, {"Min($a, 5)", "Min($a, 5)"},
      {"Count($a, 5)", "Count($a, 5)"}, {"Rank($a, 5)", "Rank($a, 5)"}, {"Med($a, 5)", "Med($a, 5)"},
      {"Mad($a, 5)", "Mad($a, 5)"}, {"IdxMax($a, 5)", "IdxMax($a, 5)"}, {"IdxMin($a, 5)", "IdxMin($a, 5)"},
      {"Slope($a, 5)", "Slope($a, 5)"}, {"Rsquare($a, 5)", "Rsquare($a, 5)"}, {"Resi($a, 5)", "Resi($a, 5)"},
      {"WMA($a, 5)", "WMA($a, 5)"}, {"Skew($a, 5)", "Skew($a, 5)"}, {"Kurt($a, 5)", "Kurt($a, 5)"},
      {"Quantile($a, 5, 0.25)", "Quantile($a, 5, 0.25)"}, {"EMA($a, 10)", "EMA($a, 10)"},
      {"Corr($a, $b, 5)", "Corr($a, $b, 5)"}, {"Cov($a, $b, 5)", "Cov($a, $b, 5)"},
      {"CSRank($a)", "CSRank($a)"}, {"CSMean($a)", "CSMean($a)"}, {"CSStd($a)", "CSStd($a)"},
      {"CSSkew($a)", "CSSkew($a)"}, {"CSKurt($a)", "CSKurt($a)"}, {"CSMedian($a)", "CSMedian($a)"},
      {"CSZscore($a)", "CSZscore($a)"}, {"CSScale($a, 2)", "CSScale($a, 2)"},
      {"Feature('close')", "$close"}, {"PFeature(' close ')", "$ close "},
      {"Rolling($a, 5, 'sum')", "Sum($a, 5)"}, {"TResample($a, '5min', 'prod')", "TResample($a, 5Minute, 10)"},
      {"ChangeInstrument('AAPL', $close)", "ChangeInstrument('AAPL', $close)"},
      {"Mask($close, 'aapl')", "Mask($close, 'aapl')"},
  };
  for (const auto& c : cases) EXPECT_EQ(compile_shown(c.text), c.expected) << c.text;
}

// Integer windows allow a tiny tolerance around a whole number, so 4.9999999999999 and
// 5.0000000000001 both give 5. They saturate to the 32-bit range: 1e10 gives 2147483647 and -1e10
// gives -2147483648.
TEST(Resolver, ArgumentValuesAndSpecialForms) {
  // A constant may come from a variable, parentheses or a single unary minus, but arithmetic such
  // as 2.5000000000001 * 0 + 2 is not folded and fails as a non-constant. CSScale without a target
  // uses 1. Rolling and TResample trim their names and match them without case, so ' Median '
  // gives Med, ' AVG ' gives aggregation 1 and ' 3M ' gives 3Month. 'anything' with window 0.3
  // gives EMA($x, 0.3).
  const TextCase cases[] = {
      {"ns.MEAN($x, 5)", "Mean($x, 5)"},
      {"mean($x, 5.0000000000001)", "Mean($x, 5)"},
      {"Mean($x, 4.9999999999999)", "Mean($x, 5)"},
      {"Mean($x, 1e10)", "Mean($x, 2147483647)"},
      {"Mean($x, (5))", "Mean($x, 5)"},
      {"w = 5; Mean($x, w)", "Mean($x, 5)"},
      {"n = -3; Ref($x, n)", "Ref($x, -3)"},
      {"Ref($x, -(3))", "Ref($x, -3)"},
      {"Ref($x, -1e10)", "Ref($x, -2147483648)"},
      {"Ref($x, 2.5000000000001 * 0 + 2)", "parse error at position 0: argument 1 of ref must be a numeric constant"},
      {"Skew($x, 0)", "Skew($x, 0)"},
      {"Skew($x, 3)", "Skew($x, 3)"},
      {"Kurt($x, 0)", "Kurt($x, 0)"},
      {"Kurt($x, 4)", "Kurt($x, 4)"},
      {"Rolling($x, 2, 'skew')", "Skew($x, 2)"},
      {"Rolling($x, 1, 'kurt')", "Kurt($x, 1)"},
      {"Quantile($x, 0, 1)", "Quantile($x, 0, 1)"},
      {"EMA($x, -0.0)", "EMA($x, -0)"},
      {"EMA($x, 0.5)", "EMA($x, 0.5)"},
      {"CSScale($x)", "CSScale($x, 1)"},
      {"CSScale($x, 1)", "CSScale($x, 1)"},
      {"CSScale($x, -2)", "CSScale($x, -2)"},
      {"CSScale($x, nan)", "CSScale($x, NaN)"},
      {"Rolling($x, 0, ' Median ')", "Med($x, 0)"},
      {"Rolling($x, -0.0, 'COUNT')", "Count($x, 0)"},
      {"Rolling($x, 0.3, 'anything')", "EMA($x, 0.3)"},
      {"Rolling($x, 5.0000000000001, 'Max')", "Max($x, 5)"},
      {"Rolling($x, 1e10, 'min')", "Min($x, 2147483647)"},
      {"TResample($x, 'W-FRI', ' AVG ')", "TResample($x, 1Week@Friday, 1)"},
      {"TResample($x, ' 3M ', 'Med')", "TResample($x, 3Month, 9)"},
      {"ChangeInstrument('AAPL', Mean($x, 2))", "ChangeInstrument('AAPL', Mean($x, 2))"},
  };
  for (const auto& c : cases) EXPECT_EQ(compile_shown(c.text), c.expected) << c.text;
}

// Each message names the first check a call fails. Arity is checked before argument kinds, so
// Mean('x') reports the count. A window is checked for being finite, then whole, then in range.
// The position is the offset of the call in the text, so 4 for the call after "1 + ".
TEST(Resolver, CheckMessagesInCheckOrder) {
  // Skew and Kurt windows pass parsing and are refused later as argument errors: Skew accepts 0 or
  // at least 3, and Kurt accepts 0 or at least 4. Rolling reports its function trimmed and
  // lower-cased, while TResample reports the name as written. Mod and Negate are catalogue rows
  // but unknown as call names, and so is a name whose last segment is empty.
  const TextCase cases[] = {
      {"Mean($x)", "parse error at position 0: mean expects 2 arguments, got 1"},
      {"Mean('x')", "parse error at position 0: mean expects 2 arguments, got 1"},
      {"1 + ns.Mean($x, 1, 2)", "parse error at position 4: mean expects 2 arguments, got 3"},
      {"Mean($x, 2.5)", "parse error at position 0: expected an integer window, got 2.5"},
      {"Mean($x, -1)", "parse error at position 0: mean requires window >= 0, got -1"},
      {"Mean($x, -1e10)", "parse error at position 0: mean requires window >= 0, got -2147483648"},
      {"Mean($x, $n)", "parse error at position 0: argument 1 of mean must be a numeric constant"},
      {"Mean($x, true)", "parse error at position 0: argument 1 of mean must be a numeric constant"},
      {"Mean('x', 5)", "parse error at position 0: argument 0 of mean must be an expression"},
      {"Mean($x, 'five')", "parse error at position 0: argument 1 of mean must be an expression"},
      {"Mean($x, inf)", "parse error at position 0: window must be a finite number"},
      {"Mean($x, nan)", "parse error at position 0: window must be a finite number"},
      {"Mean($x, 0.0000001)", "parse error at position 0: expected an integer window, got 0.0000001"},
      {"Ref($x, --3)", "parse error at position 0: argument 1 of ref must be a numeric constant"},
      {"Ref($x, 1.5)", "parse error at position 0: expected an integer window, got 1.5"},
      {"Delta($x, -inf)", "parse error at position 0: window must be a finite number"},
      {"Corr('a', $y, $n)", "parse error at position 0: argument 0 of corr must be an expression"},
      {"Skew($x, 2)", "argument error in skew: Skew window must be 0 or >= 3"},
      {"SKEW($x, 1)", "argument error in skew: Skew window must be 0 or >= 3"},
      {"Kurt($x, 3)", "argument error in kurt: Kurt window must be 0 or >= 4"},
      {"Quantile($x, 10, 1.5)", "parse error at position 0: quantile requires q in [0, 1], got 1.5"},
      {"Quantile($x, 10, nan)", "parse error at position 0: quantile requires q in [0, 1], got NaN"},
      {"Quantile($x, -1, 2)", "parse error at position 0: quantile requires window >= 0, got -1"},
      {"EMA($x, -1)", "parse error at position 0: ema requires a finite non-negative span n (0 = expanding), got -1"},
      {"EMA($x, inf)", "parse error at position 0: ema requires a finite non-negative span n (0 = expanding), got inf"},
      {"CSScale()", "parse error at position 0: CSScale expects 1 or 2 args, got 0"},
      {"cs.csscale($x, 1, 2)", "parse error at position 0: CSScale expects 1 or 2 args, got 3"},
      {"CSScale($x, $y)", "parse error at position 0: argument 1 of csscale must be a numeric constant"},
      {"Rolling($x, 0, 'rank')", "parse error at position 0: Rolling(..., 0, 'rank') is not supported"},
      {"Rolling($x, 5, ' Rank ')", "parse error at position 0: Rolling(..., 5, 'rank') is not supported"},
      {"Rolling($x, -2, 'mean')", "parse error at position 0: rolling requires window >= 0, got -2"},
      {"Rolling($x, 2.5, 'mean')", "parse error at position 0: expected an integer window, got 2.5"},
      {"Rolling($x, nan, 'mean')", "parse error at position 0: window must be a finite number"},
      {"Rolling($x, 5, $f)", "parse error at position 0: argument 2 of rolling must be a string literal"},
      {"TResample($x, 'W', 'mode')", "parse error at position 0: TResample unknown aggregation function 'mode'"},
      {"TResample($x, 'W', ' Mode ')", "parse error at position 0: TResample unknown aggregation function ' Mode '"},
      {"TResample($x, '1.5H', 'mode')",
       "parse error at position 0: TResample frequency parse error: evaluation error: invalid step in frequency '1.5H': '1.5'"},
      {"TResample($x, '', 'sum')", "parse error at position 0: TResample frequency parse error: evaluation error: empty frequency string"},
      {"ChangeInstrument($close, 'AAPL')", "parse error at position 0: argument 0 of changeinstrument must be a string literal"},
      {"Mask('AAPL', $close)", "parse error at position 0: argument 0 of mask must be an expression"},
      {"Feature($close)", "parse error at position 0: argument 0 of feature must be a string literal"},
      {"Mod($x, 2)", "unknown operator: Mod"},
      {"Negate($x)", "unknown operator: Negate"},
      {"ns.($x)", "unknown operator: ns."},
      {"Pkg.MyOp($x)", "unknown operator: Pkg.MyOp"},  // no registry: registered names are unknown
  };
  for (const auto& c : cases) EXPECT_EQ(compile_shown(c.text), c.expected) << c.text;
}

// A name no builtin claims goes to the registry's factory for its key. The factory receives an
// OperatorCall whose name is the key and whose arguments keep their call positions.
TEST(Resolver, RegisteredOperatorsGetTheirCallAndACustomNode) {
  const OperatorRegistry& reg = test_registry();
  auto c = compile_expression("MyOp($x, 'abc', -2, true)", &reg, nullptr);
  ASSERT_TRUE(c) << c.error().display();
  // Only non-string arguments become operands, and the literal -2 appears as a Negate node over 2.
  EXPECT_EQ(lirn::testing::show(c->nodes, c->root), "myop($x, Negate(2), true)");
  const OperatorCall& call = last_call();
  EXPECT_EQ(call.name, "myop");
  ASSERT_EQ(call.args.size(), 4u);
  // value_index counts only the arguments that became operands, 0, 1 and 2 for positions 0, 2 and
  // 3. The string at position 1 has no index but keeps its text. A number also carries number, and
  // a boolean carries boolean with no number.
  const auto& a = call.args;
  EXPECT_EQ(a[0].value_index, 0u);
  EXPECT_EQ(a[0].number, std::nullopt);
  EXPECT_FALSE(a[0].is_string);
  EXPECT_EQ(a[0].position, 0u);
  EXPECT_EQ(a[1].value_index, std::nullopt);
  EXPECT_EQ(a[1].text, "abc");
  EXPECT_TRUE(a[1].is_string);
  EXPECT_EQ(a[1].position, 1u);
  EXPECT_EQ(a[2].value_index, 1u);
  EXPECT_EQ(a[2].number, -2.0);
  EXPECT_EQ(a[2].position, 2u);
  EXPECT_EQ(a[3].value_index, 2u);
  EXPECT_EQ(a[3].boolean, true);
  EXPECT_EQ(a[3].number, std::nullopt);
  EXPECT_EQ(a[3].position, 3u);

  // A factory failure is wrapped as a parse error at the call's position naming the key, and
  // builtin names still win over the registry.
  const TextCase cases[] = {
      {"x.MYOP()", "myop()"},
      {"Pkg.FieldOp('volume')", "fieldop()"},
      {"1 + Pkg.FieldOp()",
       "parse error at position 4: custom operator 'fieldop' creation failed: argument error in fieldop: missing argument at position 0"},
      {"FieldOp($x)",
       "parse error at position 0: custom operator 'fieldop' creation failed: argument error in fieldop: argument at position 0 is not a string"},
      {"Nope($x)", "unknown operator: Nope"},
      {"CSRank($x)", "CSRank($x)"},
  };
  for (const auto& t : cases) EXPECT_EQ(compile_shown(t.text, &reg), t.expected) << t.text;
}
