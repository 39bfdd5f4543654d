/*
 * Checks the shift, rolling, EMA, quantile and pair operators on small hand-worked columns. run
 * builds one instrument per case with days 0..n−1, x from the case and y all zeros. It compiles
 * the text with the default registry, evaluates it without a panel, and compares the column with
 * want. The pair tests build their own data, and the last test uses a two-instrument panel to show
 * that operands of different lengths fail that instrument alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval_test_support.h"

using namespace lirn;
using namespace lirn::testing;

namespace {

struct Case {
  const char* text;
  std::vector<double> x;
  std::vector<double> want;
};

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // y is all zeros of the same length as x, so every instrument has both fields and its row
    // count matches x.
    const std::vector<double> y(c.x.size(), 0);
    const FactorData data = instrument([&] {
      std::vector<std::int64_t> days;
      for (std::size_t i = 0; i < c.x.size(); ++i) days.push_back(static_cast<std::int64_t>(i));
      return days;
    }(), {{"x", c.x}, {"y", y}});
    expect_column(evaluate(compile(c.text), data, nullptr, false), c.want, c.text);
  }
}

}  // namespace

TEST(TimeSeriesOps, Shifts) {
  run({
      {"Ref($x, 1)", {1, 2, 3}, {NaN, 1, 2}},
      {"Ref($x, -1)", {1, 2, 3}, {2, 3, NaN}},
      {"Ref($x, 0)", {1, 2, 3}, {1, 1, 1}},
      {"Ref($x, 0)", {NaN, 2, 3}, {NaN, NaN, NaN}},
      {"Ref($x, 3)", {1, 2, 3}, {NaN, NaN, NaN}},
      {"Ref($x, -1e10)", {1, 2, 3}, {NaN, NaN, NaN}},
      {"Ref($x, 1e10)", {1, 2, 3}, {NaN, NaN, NaN}},
      {"Ref(5, 1)", {0, 0, 0}, {NaN, 5, 5}},
      {"Ref($x > 1, 1)", {1, 2, 3}, {NaN, 0, 1}},
      {"Delta($x, 0)", {1, 2, 3}, {0, 1, 2}},
      {"Delta($x, 1)", {1, 2, 4}, {NaN, 1, 2}},
      {"Delta($x, -2)", {1, 2, 4}, {-3, NaN, NaN}},
  });
}

TEST(TimeSeriesOps, EveryRollingCodeReachesItsStatistic) {
  run({
      {"Mean($x, 2)", {1, NaN, 3}, {1, 1, 3}},
      {"Sum($x, 0)", {1, NaN, 3}, {1, 1, 4}},
      {"Sum($x > 1, 0)", {1, 2, 3}, {0, 1, 2}},
      {"Std($x, 0)", {1, 2, 3}, {NaN, 0.7071067811865476, 1}},
      {"Var($x, 2)", {1, 3, NaN, 4}, {NaN, 2, NaN, NaN}},
      {"Var($x, 3)", {5, 5, 5, 5}, {NaN, 0, 0, 0}},
      {"Max($x, 2)", {3, NaN, 1, 2}, {3, 3, 1, 2}},
      {"Min($x, 2)", {3, NaN, 1, 2}, {3, 3, 1, 1}},
      {"Max($x, 0)", {3, NaN, 1, 2}, {3, 3, 3, 3}},
      {"Count($x, 2)", {NaN, NaN, 1}, {0, 0, 1}},
      {"Rank($x, 0)", {1, 2, 2, NaN}, {1, 1, 0.8333333333333334, NaN}},
      {"Rank($x, 2)", {3, 1, 2}, {1, 0.5, 1}},
      {"Med($x, 0)", {4, 1, 3, 2}, {4, 2.5, 3, 2.5}},
      {"Skew($x, 0)", {1, 2, 3, 10}, {NaN, NaN, 0, 1.7636326148038879}},
      {"Skew($x, 0)", {4, 4, 4}, {NaN, NaN, 0}},
      {"Kurt($x, 0)", {4, 4, 4, 4}, {NaN, NaN, NaN, -3}},
      {"Mad($x, 0)", {1, 2, 3, 10}, {0, 0.5, 0.6666666666666666, 3}},
      {"IdxMax($x, 3)", {1, 3, 3, 2}, {1, 2, 2, 1}},
      {"IdxMax($x, 3)", {1, NaN, 2}, {1, 2, 2}},
      {"IdxMin($x, 3)", {1, 3, 3, 2}, {1, 1, 1, 3}},
      {"Slope($x, 0)", {1, 3, 5}, {NaN, 2, 2}},
      {"Resi($x, 0)", {1, 3, 5}, {NaN, 0, 0}},
      {"Rsquare($x, 0)", {1, 3, 5}, {NaN, 1, 1}},
      {"Rsquare($x, 3)", {1, 1.00001, 1.00002}, {NaN, NaN, NaN}},
      {"WMA($x, 2)", {2, 2}, {2, 1}},
      {"Rolling($x, 2, ' MEAN ')", {1, NaN, 3}, {1, 1, 3}},
      {"Rolling($x, 0, 'median')", {4, 1, 3, 2}, {4, 2.5, 3, 2.5}},
  });
}

TEST(TimeSeriesOps, QuantileAndEma) {
  run({
      {"Quantile($x, 0, 0)", {4, 1, 3, 2}, {4, 1, 1, 1}},
      {"Quantile($x, 0, 1)", {4, 1, 3, 2}, {4, 4, 4, 4}},
      {"Quantile($x, 3, 0.25)", {4, 1, 3, 2}, {4, 1.75, 2, 1.5}},
      {"EMA($x, 3)", {1, NaN, 3}, {1, 1, 2.6}},
      {"EMA($x, 0.5)", {1, NaN, 3}, {1, 1, 2.6}},
      {"Rolling($x, 0.5, 'anything')", {1, NaN, 3}, {1, 1, 2.6}},
      {"EMA($x, 0)", {1, NaN, 3}, {1, 0.25, 1.857142857142857}},
      {"EMA($x, 1)", {NaN, 2, NaN}, {NaN, 2, NaN}},
  });
}

TEST(TimeSeriesOps, PairStatistics) {
  const FactorData data = instrument({0, 1, 2}, {{"x", {1, 2, 3}}, {"y", {2, 4, 7}}, {"z", {1, 2, 4}}});
  // Corr and Cov grow from row 0 here. Cov of {1, 2, 4} with {1, 2, 3} at row 2 is (4/3 + 0 +
  // 5/3)/2 = 1.5.
  expect_column(evaluate(compile("Corr($x, $y, 0)"), data, nullptr, false), {NaN, 1, 0.9933992677987828}, "corr");
  expect_column(evaluate(compile("Cov($x, $z, 0)"), data, nullptr, false), {NaN, 0.5, 1.5}, "cov");
  expect_column(evaluate(compile("Corr($x, 2 * $x, 2)"), data, nullptr, false), {NaN, 1, 1}, "scalar times array");
  // The near-constant guard.
  const FactorData flat = instrument({0, 1, 2}, {{"x", {1, 1.00001, 1.00002}}, {"y", {1, 2, 3}}});
  // A column that hardly moves gives NaN correlation on every row, not a huge or unstable value.
  expect_column(evaluate(compile("Corr($x, $y, 0)"), flat, nullptr, false), {NaN, NaN, NaN}, "guard");
}

TEST(TimeSeriesOps, PairOperandsOfDifferentLengthsFailOnlyThatInstrument) {
  Panel panel;
  panel.emplace("A", series({1, 2, 3, 4}));
  panel.emplace("B", series({1, 2, 3, 4, 5, 6}));
  for (const char* text : {"Corr($x, ChangeInstrument('B', $x), 5)", "Cov(ChangeInstrument('B', $x), $x, 0)"}) {
    // Instrument A has 4 rows and B has 6, so a pair built from A's x and B's x fails with this
    // Eval error, in either operand order, for A alone.
    auto r = evaluate(compile(text), panel.at("A"), &panel, false);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), FactorError::eval("x and y must have same length.")) << text;
  }
  // The same pair over instruments of equal length succeeds: on row 3 the covariance of {1, 2, 3,
  // 4} with itself is the sample variance 5/3.
  expect_column(evaluate(compile("Cov(ChangeInstrument('A', $x), $x, 0)"), panel.at("A"), &panel, false),
                {NaN, 0.5, 1, 1.6666666666666667}, "equal lengths");
}
