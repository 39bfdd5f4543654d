// Directional, oscillator, volume, volatility and statistic operators: hand-worked values, NaN rows, refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/format.h"
#include "ext_test_support.h"
#include "kernels/ta/beta.h"
#include "kernels/ta/directional.h"
#include "kernels/ta/oscillator.h"
#include "kernels/ta/volatility.h"
#include "kernels/ta/volume.h"

namespace lirn::testing {
namespace {

using Column = std::vector<double>;

// Bars on days 0 .. n-1: high h, low l, close c, volume v (each defaults to the one before it).
FactorData bars(Column h, Column l = {}, Column c = {}, Column v = {}) {
  if (l.empty()) l = h;
  if (c.empty()) c = l;
  if (v.empty()) v = Column(h.size(), 1.0);
  std::vector<std::int64_t> days;
  for (std::size_t i = 0; i < h.size(); ++i) days.push_back(static_cast<std::int64_t>(i));
  return instrument(days, {{"h", h}, {"l", l}, {"c", c}, {"v", v}, {"x", c}});
}

Column ramp(std::size_t n, double start = 0.0) {
  Column x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = start + static_cast<double>(i);
  return x;
}

// One letter per row: N for NaN, . for a number.
std::string pattern(const Outcome& got) {
  if (!got.error.empty()) return got.error;
  std::string out;
  for (double v : got.values) out += std::isnan(v) ? 'N' : '.';
  return out;
}

// `rows` NaN followed by the values.
Column with_warmup(std::size_t rows, Column values) {
  Column out(rows, NaN);
  out.insert(out.end(), values.begin(), values.end());
  return out;
}

struct Case {
  std::string text;
  FactorData data;
  Column want;
  double tol = 0.0;
};

TEST(TalibIndicators, HandWorkedValues) {
  const Column flat(8, 7.0);
  const Column up = ramp(20);
  const double n = NaN;
  const Case cases[] = {
      {"TSPlusDm($h, $l, 2)", bars({1, 2, 3, 4}, {0, 0, 0, 0}), {n, 1, 1.5, 1.75}},
      {"TSMinusDm($h, $l, 2)", bars({1, 2, 3, 4}, {0, 0, 0, 0}), {n, 0, 0, 0}},
      {"TSMinusDm($h, $l, 1)", bars({5, 4, 3}, {3, 2, 2.5}), {0, 1, 0}},
      // Equal positive up and down moves count for neither side.
      {"TSPlusDm($h, $l, 1)", bars({1, 2}, {1, 0}), {0, 0}},
      {"TSMinusDm($h, $l, 1)", bars({1, 2}, {1, 0}), {0, 0}},
      {"TSPlusDi($h, $l, $c, 2)", bars(flat), {n, n, 0, 0, 0, 0, 0, 0}},
      {"TSDx($h, $l, $c, 2)", bars(flat), {n, n, 0, 0, 0, 0, 0, 0}},
      {"TSAdx($h, $l, $c, 2)", bars(flat), {n, n, n, 0, 0, 0, 0, 0}},
      {"TSRsi($x, 2)", bars(flat), {n, n, 100, 100, 100, 100, 100, 100}},
      {"TSCmo($x, 2)", bars(flat), {n, n, 0, 0, 0, 0, 0, 0}},
      {"TSCci($h, $l, $c, 2)", bars(flat), {n, 0, 0, 0, 0, 0, 0, 0}},
      {"TSTrix($x, 2)", bars(flat), {n, n, n, n, 0, 0, 0, 0}},
      {"TSAroonOsc($h, $l, 2)", bars(flat), {n, n, 0, 0, 0, 0, 0, 0}},
      {"TSRsi($x, 3)", bars(ramp(5)), {n, n, n, 100, 100}},
      {"TSCmo($x, 3)", bars(ramp(5)), {n, n, n, 100, 100}},
      {"TSAroonOsc($h, $l, 2)", bars({1, 3, 3}, {0, 0, 0}), {n, n, 0}},
      // A NaN first high stays the highest high on row 2: Aroon up 0, the lowest low on row 1 gives 50.
      {"TSAroonOsc($h, $l, 2)", bars({n, 1, 2}, {1, 0, 2}), {n, n, -50}},
      {"TSObv($c, $v)", bars({10, 11, 11, 10}, {}, {}, {5, 6, 7, 8}), {5, 11, 11, 3}},
      // A bar without range adds nothing; a NaN volume on it spoils the line from there on.
      {"TSAd($h, $l, $c, $v)", bars({2, 3, 3}, {0, 3, 1}, {2, 3, 2}, {4, 9, 2}), {4, 4, 4}},
      {"TSAd($h, $l, $c, $v)", bars({2, 3, 3}, {0, 3, 1}, {2, 3, 2}, {4, n, 2}), {4, n, n}},
      {"TSAdOsc($h, $l, $c, $v, 1, 1)", bars({2, 3, 4}, {0, 1, 1}, {2, 1, 3}, {4, 5, 6}), {0, 0, 0}},
      {"TSMfi($h, $l, $c, $v)", bars(ramp(15, 1)), with_warmup(14, {100})},
      {"TSMfi($h, $l, $c, $v)", bars(Column(15, 2.0)), with_warmup(14, {100})},
      // Rows 1 .. 3 rise with flows 2, 3, 4; row 4 falls with flow 1: 100 - 100 / (9 / 1 + 1).
      {"TSMfi($h, $l, $c, $v, 4)", bars({1, 2, 3, 4, 1}), {n, n, n, n, 90}},
      // Two falling flows enter and leave the negative sum: the window without moves on row 4 is 100,
      // not the 0 that the rounding left in the sum would give.
      {"TSMfi($h, $l, $c, $v, 2)", bars({1.3, 1.1, 1.0, 1.0, 1.0}, {}, {}, {1, 0.1, 0.3, 1, 1}), {n, n, 0, 0, 100}},
      {"TSTrix($x)", bars(Column(89, 5.0)), with_warmup(88, {0})},
      {"TSAdx($h, $l, $c)", bars(Column(28, 5.0)), with_warmup(27, {0})},
      {"TSStdDev($x)", bars(Column(7, 3.0)), {n, n, n, n, 0, 0, 0}},
      {"TSStdDev($x, 2, 2)", bars({1, 3, 7}), {n, 2, 4}},
      {"TSStdDev($x, 2, -1)", bars({1, 3, 7}), {n, -1, -2}},
      {"TSTaVar($x, 2)", bars({1, 3, 7}), {n, 1, 4}},
      {"TSTaVar($x, 1)", bars({0.1, 0.7, 1e10}), {0, 0, 0}},
      {"TSTaVar($x, 0)", bars({1, 3, 7}), {n, n, n}},
      {"TSStdDev($x, 4)", bars({1, 3, 7}), {n, n, n}},
      {"TSTrange($h, $l, $c)", bars({3, 5, 4, n}, {1, 4, 2, n}, {2, 4.5, n, 3}), {n, 3, 2.5, n}},
      // The largest term that is not NaN: a NaN previous close leaves high - low, a missing high
      // |low - previous close|, a missing low |high - previous close|.
      {"TSTrange($h, $l, $c)", bars({3, 5, 4}, {1, 4, 2}, {n, 4.5, 3}), {n, 1, 2.5}},
      {"TSTrange($h, $l, $c)", bars({3, n, 4}, {1, 4, 2}, {2, 4.5, 3}), {n, 2, 2.5}},
      {"TSTrange($h, $l, $c)", bars({3, 5, 4}, {1, n, 2}, {2, 4.5, 3}), {n, 3, 2.5}},
      {"TSAtr($h, $l, $c, 1)", bars({3, n, 4}, {1, 4, 2}, {2, 4.5, 3}), {n, 2, 2.5}},
      // A bar without high and low has no true range, and the average keeps that NaN.
      {"TSAtr($h, $l, $c, 1)", bars({3, n, 4}, {1, n, 2}, {2, 4.5, 3}), {n, n, n}},
      {"TSAtr($h, $l, $c, 2)", bars({3, 5, 4, 6}, {1, 4, 2, 5}, {2, 4.5, 3, 5.5}), {n, n, 2.75, (3 + 2.75) / 2}},
      {"TSLinRegSlope($x)", bars(up), {n, n, n, n, n, n, n, n, n, n, n, n, n, 1, 1, 1, 1, 1, 1, 1}, 1e-12},
      {"TSLinRegInt($x)", bars(up), {n, n, n, n, n, n, n, n, n, n, n, n, n, 0, 1, 2, 3, 4, 5, 6}, 1e-12},
      {"TSLinReg($x, 3)", bars(ramp(5)), {n, n, 2, 3, 4}, 1e-12},
      {"TSTsf($x, 3)", bars(ramp(5)), {n, n, 3, 4, 5}, 1e-12},
      {"TSLinRegAngle($x, 3)", bars(ramp(5)), {n, n, 45, 45, 45}, 1e-12},
      {"TSCorrel($x, $x, 3)", bars({1, 4, 2, 8, 5}), {n, n, 1, 1, 1}, 1e-12},
      {"TSCorrel($x, 0 - $x, 3)", bars({1, 4, 2, 8, 5}), {n, n, -1, -1, -1}, 1e-12},
      {"TSCorrel($x, $h * 0 + 3, 3)", bars({1, 4, 2, 8, 5}), {n, n, 0, 0, 0}},
      {"TSCorrel($x, $h, 1)", bars({1, 4}, {}, {2, 3}), {0, 0}},
      {"TSBeta($x, $x)", bars(ramp(8, 1)), {n, n, n, n, n, 1, 1, 1}},
      {"TSBeta($h, $c, 2)", bars({5, 5, 5, 5}, {}, {1, 2, 4, 3}), {n, n, 0, 0}},
      // The return after a zero is 0: x returns 0, 1, 1 -> slope of y's returns on them.
      {"TSBeta($h, $c, 2)", bars({0, 1, 2}, {}, {1, 2, 3}), {n, n, (0.5 - 1) / (1 - 0)}, 1e-12},
      {"TSBeta($x, $h, 0)", bars(ramp(4, 1)), {n, n, n, n}},
      {"TSBeta($x, $h, 4)", bars(ramp(4, 1)), {n, n, n, n}},
  };
  for (const Case& c : cases) expect_values(run(c.text, c.data), c.want, c.text, c.tol);
}

TEST(TalibIndicators, NanRows) {
  const double n = NaN;
  const Column h{10, 12, 11, 14, 13, n, 15, 16, 14, 17, 18, 16};
  const Column l{8, 9, 10, 11, 12, n, 12, 14, 13, 14, 16, 15};
  const Column c{9, 11, 10, 13, 12, n, 14, 15, 13.5, 16, 17, 15.5};
  const FactorData nan_bar = bars(h, l, c);
  const Column x{5, 6, 4, 7, 8, 6, n, 7, 9, 8, 10, 11};
  const FactorData nan_close = bars(x, x, x);
  struct PatternCase {
    std::string text;
    const FactorData& data;
    std::string want;
  };
  const PatternCase cases[] = {
      // An all-NaN bar: the movement sums go on, everything divided by the true range is NaN from there.
      {"TSPlusDm($h, $l, 3)", nan_bar, "NN.........."},
      {"TSMinusDm($h, $l, 3)", nan_bar, "NN.........."},
      {"TSPlusDi($h, $l, $c, 3)", nan_bar, "NNN..NNNNNNN"},
      {"TSMinusDi($h, $l, $c, 3)", nan_bar, "NNN..NNNNNNN"},
      {"TSDx($h, $l, $c, 3)", nan_bar, "NNN..NNNNNNN"},
      {"TSAdx($h, $l, $c, 3)", nan_bar, "NNNNNNNNNNNN"},
      {"TSAdx($h, $l, $c, 2)", nan_bar, "NNN..NNNNNNN"},
      // The typical price of the bar leaves the CCI window again.
      {"TSCci($h, $l, $c, 3)", nan_bar, "NN...NNN...."},
      {"TSRsi($x, 3)", nan_close, "NNN...NNNNNN"},
      {"TSCmo($x, 3)", nan_close, "NNN...NNNNNN"},
      {"TSTrix($x, 2)", nan_close, "NNNN..NNNNNN"},
      {"TSStdDev($x, 3)", nan_close, "NN....NNNNNN"},
      {"TSLinRegSlope($x, 3)", nan_close, "NN....NNNNNN"},
      {"TSLinRegAngle($x, 3)", nan_close, "NN....NNNNNN"},
      {"TSCorrel($x, $x, 3)", nan_close, "NN....NNNNNN"},
      // A NaN typical price adds to neither flow sum; a NaN volume on a rising bar stays in its sum.
      {"TSMfi($h, $l, $c, $v, 3)", nan_close, "NNN........."},
      {"TSMfi($h, $l, $c, $v * (0 / ($x - 8)) + 1, 3)", nan_close, "NNN.NNNNNNNN"},
      {"TSBeta($x, $x, 3)", nan_close, "NNN...NNNNNN"},
  };
  for (const PatternCase& c : cases) EXPECT_EQ(pattern(run(c.text, c.data)), c.want) << c.text;
}

TEST(TalibIndicators, RefusalsNameTheFunction) {
  const std::string short_text = "evaluation error: TALib {} error: input data too short: need at least {} elements, got {}";
  const std::string param_text = "evaluation error: TALib {} error: invalid parameter: timeperiod = {} (must be >= {})";
  const std::string missing = "evaluation error: operator '{}' panicked: index out of bounds: the len is {} but the index is {}";
  auto rows = [](std::size_t count) { return bars(ramp(count, 1)); };
  struct ErrorCase {
    std::string text;
    FactorData data;
    std::string error;
  };
  const ErrorCase cases[] = {
      {"TSMinusDm($h, $l, 0)", rows(5), fmt(param_text, "MINUS_DM", 0, 1)},
      {"TSPlusDm($h, $l, -4)", rows(5), fmt(param_text, "PLUS_DM", 0, 1)},
      {"TSPlusDm($h, $l)", rows(13), fmt(short_text, "PLUS_DM", 14, 13)},
      {"TSMinusDi($h, $l, $c, 0)", rows(5), fmt(short_text, "MINUS_DI", 1, 5)},
      {"TSDx($h, $l, $c)", rows(14), fmt(short_text, "DX", 15, 14)},
      {"TSAdx($h, $l, $c)", rows(27), fmt(short_text, "ADX", 28, 27)},
      {"TSAdx($h, $l, $c, 1)", rows(27), fmt(param_text, "ADX", 1, 2)},
      {"TSRsi($x)", rows(14), fmt(short_text, "RSI", 15, 14)},
      {"TSRsi($x, 1)", rows(14), fmt(param_text, "RSI", 1, 2)},
      {"TSCmo($x, 0 / 0)", rows(14), fmt(param_text, "CMO", 0, 2)},
      {"TSCci($h, $l, $c)", rows(13), fmt(short_text, "CCI", 14, 13)},
      {"TSTrix($x)", rows(87), fmt(short_text, "TRIX", 89, 87)},
      {"TSTrix($x, -5)", rows(87), fmt(param_text, "TRIX", 0, 2)},
      {"TSAroonOsc($h, $l)", rows(14), fmt(short_text, "AROONOSC", 15, 14)},
      {"TSMfi($h, $l, $c, $v)", rows(14), fmt(short_text, "MFI", 15, 14)},
      {"TSMfi($h, $l, $c, $v, 1)", rows(14), fmt(param_text, "MFI", 1, 2)},
      {"TSAdOsc($h, $l, $c, $v)", rows(9), fmt(short_text, "ADOSC", 10, 9)},
      {"TSAdOsc($h, $l, $c, $v, 0, 0)", rows(9), fmt(short_text, "ADOSC", 0, 9)},
      {"TSAtr($h, $l, $c)", rows(14), fmt(short_text, "ATR", 15, 14)},
      {"TSAtr($h, $l, $c, 0)", rows(14), fmt(short_text, "ATR", 1, 14)},
      {"TSTrange($h, $l, $c)", rows(1), fmt(short_text, "TRANGE", 2, 1)},
      {"TSLinReg($x, 1)", rows(30), fmt(param_text, "LINEARREG", 1, 2)},
      {"TSLinRegAngle($x, 0 / 0)", rows(30), fmt(param_text, "LINEARREG_ANGLE", 0, 2)},
      {"TSLinRegSlope($x, 20)", rows(19), fmt(short_text, "LINEARREG_SLOPE", 20, 19)},
      {"TSTsf($x)", rows(13), fmt(short_text, "TSF", 14, 13)},
      {"TSCorrel($x, $h, 0)", rows(5), fmt(param_text, "CORREL", 0, 1)},
      {"TSCorrel($x, $h)", rows(29), fmt(short_text, "CORREL", 30, 29)},
      {"TSPlusDm($h)", rows(5), fmt(missing, "tsplusdm", 1, 1)},
      {"TSAdx($h, $l)", rows(5), fmt(missing, "tsadx", 2, 2)},
      {"TSCci($h, $l)", rows(5), fmt(missing, "tscci", 2, 2)},
      {"TSAroonOsc($h)", rows(5), fmt(missing, "tsaroonosc", 1, 1)},
      {"TSMfi($h, $l, $c)", rows(5), fmt(missing, "tsmfi", 3, 3)},
      {"TSBeta($x)", rows(5), fmt(missing, "tsbeta", 1, 1)},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(run(c.text, c.data).error, c.error) << c.text;
}

TEST(TalibIndicators, ParametersAreTruncatedAndExtraArgumentsIgnored) {
  const FactorData data = bars({10, 12, 11, 14, 13, 15, 16, 14, 17, 18, 16, 19, 20, 18, 21, 22, 20, 23, 24, 25},
                               {8, 9, 10, 11, 12, 12, 14, 13, 14, 16, 15, 16, 18, 17, 18, 19, 18, 21, 22, 22},
                               {9, 11, 10, 13, 12, 14, 15, 13.5, 16, 17, 15.5, 18, 19, 17.5, 20, 21, 19, 22, 23, 24});
  const std::pair<std::string, std::string> same[] = {
      {"TSAdx($h, $l, $c, 4.9)", "TSAdx($h, $l, $c, 4)"},
      {"TSMfi($h, $l, $c, $v, 5, 99)", "TSMfi($h, $l, $c, $v, 5)"},
      {"TSTaVar($x, 5, 99)", "TSTaVar($x)"},
      {"TSStdDev($x, 5, 1)", "TSStdDev($x)"},
      {"TSCci($h, $l, $c, $v * 3)", "TSCci($h, $l, $c, 3)"},
      {"TSAdOsc($h, $l, $c, $v, 3, 10)", "TSAdOsc($h, $l, $c, $v)"},
  };
  for (const auto& [text, reference] : same) expect_values(run(text, data), run(reference, data).values, text);
}

// Lengths can only differ when an argument comes from elsewhere; the kernels check them first.
TEST(TalibKernels, LengthMismatchesReportTheFirstLengthAndTheShortestOther) {
  const Column five(5, 1.0), four(4, 1.0), six(6, 1.0);
  auto text = [](const auto& outcome) { return outcome ? std::string("ok") : outcome.error().text(); };
  EXPECT_EQ(text(ta::directional_movement(ta::Direction::Minus, five, four, 2)), "input length mismatch: expected 5, got 4");
  EXPECT_EQ(text(ta::directional_index(five, five, four, 2)), "input length mismatch: expected 5, got 4");
  EXPECT_EQ(text(ta::cci(five, six, four, 2)), "input length mismatch: expected 5, got 4");
  EXPECT_EQ(text(ta::aroon_oscillator(five, six, 2)), "input length mismatch: expected 5, got 6");
  EXPECT_EQ(text(ta::accumulation_distribution(five, five, five, six)), "input length mismatch: expected 5, got 5");
  EXPECT_EQ(text(ta::on_balance_volume(five, four)), "input length mismatch: expected 5, got 4");
  EXPECT_EQ(text(ta::money_flow_index(five, four, six, five, 2)), "input length mismatch: expected 5, got 4");
  EXPECT_EQ(text(ta::atr(five, five, six, 2)), "input length mismatch: expected 5, got 5");
  EXPECT_EQ(text(ta::trange(five, five, four)), "input length mismatch: expected 5, got 4");
  // TSBeta: a shorter y is refused where it would be read, and its extra rows are ignored.
  EXPECT_EQ(text(ta::beta(six, four, 2)), "input length mismatch: expected 6, got 4");
  EXPECT_EQ(text(ta::beta(five, six, 2)), "ok");
  EXPECT_EQ(text(ta::beta(four, Column{}, 4)), "ok");
  EXPECT_EQ(text(ta::accumulation_distribution(Column{}, Column{}, Column{}, Column{})), "ok");
}

}  // namespace
}  // namespace lirn::testing
