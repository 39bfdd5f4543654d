// The foundation family through compiled expressions: element-wise transforms, field access, window
// statistics, returns, ranks and smoothers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/fault.h"
#include "common/format.h"
#include "kernels/returns_ranks_smoothers.h"
#include "kernels/window_statistics.h"
#include "ext_test_support.h"

namespace lirn::testing {
namespace {

// A non-empty `error` makes the case compare only the error text. `tol` is passed on to
// expect_values.
struct OpCase {
  std::string text;
  std::vector<double> x;
  std::vector<double> want;  // empty when `error` is expected
  std::string error = {};
  double tol = 0.0;
};

// Each case over an instrument whose fields x (the case's values), y (x reversed) and e (all NaN).
void check(const std::vector<OpCase>& cases) {
  for (const OpCase& c : cases) {
    // Having y be the reverse of x gives two-series operators a second series that differs from
    // the first.
    std::vector<double> y(c.x.rbegin(), c.x.rend());
    std::vector<std::int64_t> days;
    for (std::size_t i = 0; i < c.x.size(); ++i) days.push_back(static_cast<std::int64_t>(i));
    const FactorData data =
        instrument(days, {{"x", c.x}, {"y", y}, {"e", std::vector<double>(c.x.size(), NaN)}});
    const Outcome got = run(c.text, data);
    // A non-empty error decides which check runs, and `want` is then ignored.
    if (!c.error.empty()) {
      EXPECT_EQ(got.error, c.error) << c.text;
    } else {
      expect_values(got, c.want, c.text, c.tol);
    }
  }
}

// A panic message puts the operator's name in lower case after this prefix.
const std::string kPanic = "evaluation error: operator '";

TEST(FoundationElementwise, TransformsRowByRow) {
  // CSInv maps both signed zeros to NaN and ±Inf to ±0. CSClip reports its bad bounds only when
  // some value is not NaN: with {NaN, NaN} it returns NaN and raises no panic.
  check({
      {"CSInv($x)", {0.0, -0.0, NaN, 4.0, Inf, -Inf}, {NaN, NaN, NaN, 0.25, 0.0, -0.0}},
      {"CSFillNa($x, 0)", {NaN, -0.0, 1.5, NaN}, {0.0, -0.0, 1.5, 0.0}},
      {"CSFillNa($x, $e)", {NaN, 2.0}, {NaN, 2.0}},
      {"CSClip($x, 0, 1)", {-3.0, 0.5, 7.0, NaN, Inf, -Inf}, {0.0, 0.5, 1.0, NaN, 1.0, 0.0}},
      {"CSClip($x, 1, 0)", {NaN, 2.0}, {}, kPanic + "csclip' panicked: min > max, or either was NaN. min = 1.0, max = 0.0"},
      {"CSClip($x, $e, 1e16)", {3.0}, {}, kPanic + "csclip' panicked: min > max, or either was NaN. min = NaN, max = 1e16"},
      {"CSClip($x, 1, 0)", {NaN, NaN}, {NaN, NaN}},
      {"CSClip($x, 0)", {1.0}, {}, kPanic + "csclip' panicked: index out of bounds: the len is 2 but the index is 2"},
      {"CSTanh($x)", {1e6, -1e6, NaN, 0.5}, {1.0, -1.0, NaN, std::tanh(0.5)}},
      {"CSTan($x)", {Inf, 1.0}, {NaN, std::tan(1.0)}},
      {"CSExp($x)", {-Inf, 1.0, NaN}, {0.0, std::exp(1.0), NaN}},
      {"CSSin($x) + CSCos($x)", {Inf, 2.0}, {NaN, std::sin(2.0) + std::cos(2.0)}},
  });
}

TEST(FoundationElementwise, ClipBoundsShowInStructuralForm) {
  // Whole numbers get a ".0" suffix. 1e16 and magnitudes below 1e-4 switch to exponent form, while
  // 1e-4 and 9999999999999998 print in full. These are the texts the CSClip panics show.
  const std::pair<double, std::string> cases[] = {
      {2.0, "2.0"},      {-0.0, "-0.0"},      {0.5, "0.5"},     {1e16, "1e16"}, {1.5e16, "1.5e16"},
      {1e-5, "1e-5"},    {-2.5e-7, "-2.5e-7"}, {1e-4, "0.0001"}, {NaN, "NaN"},   {-Inf, "-inf"},
      {123456.75, "123456.75"}, {9999999999999998.0, "9999999999999998.0"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(format_real_debug(v), text) << v;
}

TEST(FoundationElementwise, ExtFeatureReadsTheNamedFieldOfTheInstrument) {
  const FactorData data = instrument({0, 1}, {{"close", {10.0, 11.0}}, {"x", {1.0, 2.0}}});
  // All four spellings resolve to the close field: a `$` prefix, upper case, extra arguments, a
  // doubled `$` with surrounding spaces, and a qualified name.
  for (const char* text : {"CSExtFeature('close')", "CSExtFeature('$close')", "CSExtFeature('CLOSE', $x)",
                           "ns.csextfeature(' $$close ')"}) {
    expect_values(run(text, data), {10.0, 11.0}, text);
  }
  // An unknown field fails with "field not found". A non-string or missing argument fails at
  // parse, at the position where the call starts (0 and 4).
  EXPECT_EQ(run("CSExtFeature('nosuch')", data).error, "field not found: nosuch");
  EXPECT_EQ(run("CSExtFeature($close)", data).error,
            "parse error at position 0: custom operator 'csextfeature' creation failed: "
            "argument error in csextfeature: argument at position 0 is not a string");
  EXPECT_EQ(run("1 + CSExtFeature()", data).error,
            "parse error at position 4: custom operator 'csextfeature' creation failed: "
            "argument error in csextfeature: missing argument at position 0");
  auto expr = compile_expression("CSExtFeature('$close') + $x", &full_registry(), nullptr);
  ASSERT_TRUE(expr.has_value());
  // The string argument is listed exactly as written, `$close`, while the `$x` reference is listed
  // as `x`.
  EXPECT_EQ(expr->field_names, (std::vector<std::string>{"$close", "x"}));
}

// mean / sample deviation of three values.
double iv3(double a, double b, double c) {
  // For example, iv3(1, 2, 3) has mean 2 and sample variance (1 + 0 + 1) / 2 = 1, giving 2. That
  // is the TSIv value at row 2.
  const double m = (a + b + c) / 3.0;
  return m / std::sqrt(((a - m) * (a - m) + (b - m) * (b - m) + (c - m) * (c - m)) / 2.0);
}

TEST(FoundationWindow, SpecialRowsWarmUpAndWindowZero) {
  // Some worked rows. TSBias row 3 has window {-3, 4} with mean 0.5, so 4 / 0.5 - 1 = 7. Row 2 has
  // mean 0 and gives NaN. TSIv row 3 has window {2, 3, 0.1} with mean 1.7 and squared deviations
  // summing to 4.34, so the variance is 4.34 / 2 = 2.17. TSRollingGap skips NaN, so its window-0
  // row 3 is 5 - 1 = 4.
  check({
      {"TSVwap($x, $y, 2)", {1, 0, 0, 1}, {NaN, 1.0, NaN, 1.0}},
      {"TSZScore($x, 5)", {1, 2, 2, 2, 2, 2, 2}, {NaN, 0.7071067811865475, 0.5773502691896258, 0.5, 0.4472135954999579, NaN, NaN}, "", 1e-15},
      {"TSRollingGap($x, 0)", {3, NaN, 5, 1, 4}, {0, 0, 2, 4, 4}},
      {"TSRollingGap($x, 2)", {3, NaN, 5, 1}, {NaN, 0, 0, 4}},
      {"TSBias($x, 2)", {1, 3, -3, 4, NaN, 6, 8}, {NaN, 0.5, NaN, 7.0, NaN, NaN, 1.0 / 7.0}},
      {"TSBias($x, 0)", {1, 2}, {NaN, NaN}},
      {"TSIv($x, 3)", {1, 2, 3, 0.1, 0.1, 0.1}, {NaN, NaN, 2.0, 1.7 / std::sqrt(2.17), iv3(3, 0.1, 0.1), NaN}, "", 1e-12},
      {"TSIv($x, 1)", {1, 2}, {NaN, NaN}},
      {"TSXyRsquare($x, $x, 3)", {1, 2, 4, 4, 4, 0.1, 0.1, 0.1}, {NaN, NaN, 1, 1, NaN, 1, 1, NaN}},
      {"TSXyRsquare($x, $y, 1)", {1, 2}, {NaN, NaN}},
      {"TSAutoCorr($x, 3)", {1, 2, 3, 4, 4, 0.1, 0.1, 0.1}, {NaN, NaN, 1, 1, NaN, NaN, NaN, NaN}},
      {"TSAutoCorr($x, 4)", {1, 2, 3, 4, NaN, 0.1, 0.1, 0.1, 0.1}, {NaN, NaN, NaN, 1, NaN, NaN, NaN, NaN, NaN}},
      {"TSAutoCorr($x, 3)", {1, 3, 2, 5}, {NaN, NaN, -1, -1}},
      {"TSAutoCorr($x, 2)", {1, 2, 3}, {NaN, NaN, NaN}},
      {"TSQuantileDiff($x, 3, 0.5)", {1, 5, 3, 4}, {NaN, NaN, NaN, 1}},
      {"TSQuantileDiff($x, 2, 0.25)", {1, 5, NaN, 4, 2, 2}, {NaN, NaN, NaN, NaN, NaN, -0.5}},
      {"TSQuantileDiff($x, 0, 0.5)", {1, 5}, {NaN, NaN}},
      {"TSQuantileDiff($x, 3, 1.5)", {1}, {}, "argument error in TSQuantileDiff: q must be in [0, 1], got 1.5"},
      {"TSQuantileDiff($x, 3, $e)", {1}, {}, "argument error in TSQuantileDiff: q must be in [0, 1], got NaN"},
      {"TSQuantileDiff($x, -3)", {1}, {}, "argument error in operator: window must be a finite non-negative number, got -3"},
  });
}

TEST(FoundationWindow, AShorterSecondSeriesIsAFault) {
  const std::vector<double> x{1, 2, 3}, y{1, 2};
  // The unary + turns each captureless lambda into a function pointer, so both share one type
  // inside the initializer list.
  for (auto kernel : {+[](std::span<const double> a, std::span<const double> b) { return window_xy_rsquare(a, b, 2); },
                      +[](std::span<const double> a, std::span<const double> b) { return rank_compare(a, b, 2, false); }}) {
    try {
      (void)kernel(x, y);
      // This line is reached only when the kernel returns without throwing.
      ADD_FAILURE() << "no fault";
    } catch (const InternalFault& f) {
      EXPECT_STREQ(f.what(), "index out of bounds: the len is 2 but the index is 2");
    }
  }
}

TEST(FoundationWindow, VwapMatchesTheWorkedExample) {
  const FactorData data = instrument({0, 1, 2, 3}, {{"p", {10, 11, 12, 13}}, {"v", {1, 1, 2, 0}}});
  // Row 2 is (10·1 + 11·1 + 12·2) / 4 = 11.25. At row 3 the zero volume adds nothing to either
  // sum.
  expect_values(run("TSVwap($p, $v, 3)", data), {NaN, NaN, 11.25, (11.0 + 24.0 + 0.0) / 3.0}, "vwap");
  // A row whose price is NaN adds nothing to either sum.
  const FactorData gap = instrument({0, 1, 2}, {{"p", {10, NaN, 20}}, {"v", {1, 5, 1}}});
  // The NaN row's volume of 5 is left out, so the result is (10 + 20) / 2 = 15.
  expect_values(run("TSVwap($p, $v, 3)", gap), {NaN, NaN, 15.0}, "vwap with NaN price");
  const FactorData zero = instrument({0, 1}, {{"p", {10, 11}}, {"v", {0, 0}}});
  expect_values(run("TSVwap($p, $v, 0)", zero), {NaN, NaN}, "zero volume");
  // Volumes that have left the window leave rounding in the running sums: a window that trades nothing
  // is still NaN, and a window of one row is that row's own price.
  const FactorData fading = instrument({0, 1, 2, 3}, {{"p", {10, 11, 12, 13}}, {"v", {0.3, 0.1, 0, 0}}});
  expect_values(run("TSVwap($p, $v, 1)", fading), {10, 11, NaN, NaN}, "one-row windows");
  expect_values(run("TSVwap($p, $v, 2)", fading), {NaN, 10.25, 11, NaN}, "two-row windows", 1e-13);
  // The expanding window stays at (10·0.3 + 11·0.1) / 0.4 = 10.25 once later volumes are zero.
  expect_values(run("TSVwap($p, $v, 0)", fading), {10, 10.25, 10.25, 10.25}, "expanding", 1e-13);
}

TEST(FoundationReturns, OneStepTransformsAndWindowedReturns) {
  // sig is the logistic function at 1. The TSPctSigmoid rows equal the logistic of the one-step
  // percentage change: 0 gives 0.5, +100% gives sig, -100% gives 1/(e+1), and a step from 0 gives
  // NaN.
  const double sig = 1.0 / (std::exp(-1.0) + 1.0);
  check({
      {"TSLogRet($x)", {1, 2, 4, 0, 5, -1, 2}, {NaN, std::log(2.0), std::log(2.0), NaN, NaN, NaN, NaN}},
      {"TSPctSigmoid($x)", {100, 100, 200, 0, 5, NaN, 1}, {NaN, 0.5, sig, 1.0 / (std::exp(1.0) + 1.0), NaN, NaN, NaN}},
      {"TSPctSigmoid($x, 3, 4)", {100, 100, 200}, {NaN, 0.5, sig}},
      {"TSSnr($x, 2)", {1, 2, 3, 2}, {NaN, NaN, 1.0, 0.0}},
      {"TSSnr($x, 2)", {5, 5, 5, 5}, {NaN, NaN, NaN, NaN}},
      {"TSSnr($x, 1)", {1, NaN, 3, 1}, {NaN, NaN, NaN, -1.0}},
      {"TSSnr($x, 0)", {1, 2}, {NaN, NaN}},
      {"TSMar($x, 2)", {1, 2, 4, 2}, {NaN, NaN, 0.0, 0.5}},
      {"TSMar($x, 0)", {1, NaN, 4}, {0.0, 0.0, 0.0}},
      {"TSMar($x, 2)", {1, NaN, 4, 2, 3, 4}, {NaN, NaN, NaN, NaN, 0.0, -0.5 + 1.0 / 3.0}},
      // A return from 0 is infinite while it is in the window, and the sum recovers once it leaves.
      {"TSMar($x, 1)", {2, 0, 3, 6, 3}, {NaN, 1.0, -Inf, -1.0, 0.5}},
      {"TSMar($x, 2)", {2, 0, 3, 6, 3}, {NaN, NaN, -Inf, -Inf, 0.5}},
  });
}

TEST(FoundationReturns, RanksCompareInWindowPlaces) {
  // With the second series being x itself, TSRankSub gives 0 and TSRankDiv gives 1 on every row
  // that is not NaN.
  check({
      // y is x reversed: where x rises y falls.
      {"TSRankSub($x, $y, 3)", {1, 2, 3, 4, 5}, {NaN, NaN, 2.0, 2.0, 2.0}},
      {"TSRankDiv($x, $y, 3)", {1, 2, 3, 4, 5}, {NaN, NaN, 3.0, 3.0, 3.0}},
      {"TSRankSub($x, $x, 3)", {2, 2, 2, 1}, {NaN, NaN, 0.0, 0.0}},
      {"TSRankDiv($x, 1, 3)", {2, 2, 2, 1}, {NaN, NaN, 1.0, 0.5}},
      {"TSRankSub($x, $y, 2)", {1, 2, NaN, 4, 5, 6}, {NaN, 1.0, NaN, NaN, NaN, 1.0}},
      {"TSRankSub($x, $x * 0, 2)", {1, 2, NaN, 4, 5, 6}, {NaN, 0.5, NaN, NaN, 0.5, 0.5}},
      {"TSRankSub($x, $x, 0)", {1, NaN, 3}, {0.0, NaN, 0.0}},
      {"TSRankDiv($x, $x, 0)", {1, NaN, 3}, {1.0, NaN, 1.0}},
  });
}

TEST(FoundationReturns, Smoothers) {
  const std::vector<double> flat(12, 7.5);
  // A constant input must come out unchanged, up to 1e-12.
  const Outcome smooth = run("TSUltimateSmooth($x, 10)", series(flat));
  expect_values(smooth, flat, "constant", 1e-12);
  check({
      {"TSUltimateSmooth($x, 0)", {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, NaN, NaN}},
      {"TSUltimateSmooth($x, -5)", {1, 2, 3, 4, 5}, {1, 2, 3, 4, NaN}},
      {"TSUltimateSmooth($x, 1 / 0)", {1, 2, 3, 4, 5}, {1, 2, 3, 4, NaN}},
      {"TSUltimateSmooth($x, 3)", {NaN, 2, 3}, {NaN, 2, 3}},
      {"TSUltimateSmooth($x)", {1}, {}, kPanic + "tsultimatesmooth' panicked: index out of bounds: the len is 1 but the index is 1"},
      {"TSGaussianSmooth($x, 1)", {1, NaN, Inf, -2}, {1, NaN, NaN, -2}},
      {"TSGaussianSmooth($x, 0.5)", {1}, {}, "argument error in TSGaussianSmooth: n must be >= 1, got 0"},
  });
  // With n = 6, sigma = 1: weights exp(-k * k / 2) going back, the non-finite values left out.
  const double w1 = std::exp(-0.5), w2 = std::exp(-2.0);
  // Row 1 is NaN, so the output repeats 3. Row 2 weights 5 by 1 and 3 by exp(-2) at lag 2. Row 3
  // weights 1, 5 and 3 at lags 0, 1 and 3, and skips the NaN at lag 2.
  check({{"TSGaussianSmooth($x, 6)", {3, NaN, 5, 1},
          {3, 3, (3 * w2 + 5) / (w2 + 1), (3 * std::exp(-4.5) + 5 * w1 + 1) / (std::exp(-4.5) + w1 + 1)}, "", 1e-14}});
  // The recursion itself, row 4 onward.
  const std::vector<double> x{1, 4, 2, 8, 5, 7, 1};
  // The coefficients are computed with the same operands in the same order as the operator uses.
  // That is why row 480 compares without a tolerance.
  const double f = std::cos(254.51999999999998 / 10.0), g = std::exp(-4.442212012175967 / 10.0);
  const double c2 = (g + g) * f, c3 = (-g) * g, c1 = ((c2 + 1.0) - c3) * 0.25;
  const double k0 = 1.0 - c1, k1 = (c1 + c1) - c2, k2 = c1 + c3;
  // Starting from a copy of x lets rows 0 to 3 pass through unchanged, as in the period-zero
  // cases.
  std::vector<double> u = x;
  for (std::size_t i = 4; i < x.size(); ++i) {
    u[i] = ((u[i - 1] * c2 + ((x[i] * k0 + x[i - 1] * k1) - x[i - 2] * k2)) + u[i - 2] * c3);
  }
  expect_values(run("TSUltimateSmooth($x, 10)", series(x)), u, "recursion");
}

}  // namespace
}  // namespace lirn::testing
