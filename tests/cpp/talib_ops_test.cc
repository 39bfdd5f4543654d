// The TA-Lib operators through the evaluator: parameter conversions, alignment, error texts, literal
// values of the edge rows, and the per-thread indicator cache.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "common/fault.h"
#include "eval_test_support.h"
#include "expr/registration.h"
#include "ext/indicator_cache.h"
#include "ext/talib_conventions.h"
#include "ext/talib_momentum.h"
#include "ext/talib_multi.h"
#include "ext/talib_overlap.h"
#include "kernels/ta/midpoint.h"
#include "kernels/ta/rate_of_change.h"
#include "kernels/ta/sar.h"
#include "kernels/ta/stoch.h"

namespace lirn::testing {
namespace {

// Builds the registry once, in a function-local static lambda. It collects every registration of
// the overlap, momentum and multi-output families into nodes, submits each node onto the atomic
// list, and builds the registry from the list's head. The nodes and the list are statics too, so
// they outlive every call, and later calls return the same registry.
const OperatorRegistry& talib_registry() {
  static std::vector<RegistrationNode> nodes;
  static std::atomic<RegistrationNode*> list{nullptr};
  static const OperatorRegistry registry = [] {
    for (auto family : {talib_overlap_registrations, talib_momentum_registrations, talib_multi_registrations}) {
      for (const OperatorRegistration& r : family()) nodes.push_back(RegistrationNode{&r, nullptr});
    }
    // Submission starts only after every push_back has finished: a push_back can reallocate and
    // move the nodes, so addresses taken earlier would no longer point at them.
    for (RegistrationNode& node : nodes) submit_registration(node, list);
    return OperatorRegistry::from_list(list.load());
  }();
  return registry;
}

// A wandering price path with its bar: open, high, low, close, and the close again as x.
FactorData bars(std::size_t n) {
  std::vector<double> open(n), high(n), low(n), close(n);
  double c = 100.0;
  for (std::size_t i = 0; i < n; ++i) {
    // Each step adds a sine and a cosine term, so the close wanders up and down without a steady
    // trend.
    c += std::sin(static_cast<double>(i) * 0.7) * 1.5 + std::cos(static_cast<double>(i) * 0.23);
    close[i] = c;
    open[i] = c - std::sin(static_cast<double>(i) * 1.3);
    // The high sits at least 0.1 (0.5 − 0.4) above both open and close, and the low at least 0.2
    // (0.5 − 0.3) below them, so every bar has a positive range.
    high[i] = std::max(open[i], c) + 0.5 + 0.4 * std::cos(static_cast<double>(i));
    low[i] = std::min(open[i], c) - 0.5 - 0.3 * std::sin(static_cast<double>(i) * 0.5);
  }
  std::vector<std::int64_t> days(n);
  for (std::size_t i = 0; i < n; ++i) days[i] = static_cast<std::int64_t>(i);
  return instrument(days, {{"x", close}, {"open", open}, {"high", high}, {"low", low}, {"close", close}});
}

Result<Value> run(const std::string& text, const FactorData& data) {
  // The per-thread cache is emptied before each evaluation, so no entry from an earlier case can
  // answer this one, and the cache-size tests count only this text's runs.
  clear_indicator_cache();
  return value_of(compile(text, talib_registry()), data);
}

std::vector<double> column(const std::string& text, const FactorData& data) {
  auto v = run(text, data);
  // A failed evaluation records a non-fatal failure with the error's display text and returns an
  // empty column, so the calling test goes on.
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().display());
  return v ? v->to_vec() : std::vector<double>{};
}

void expect_same_columns(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  // same() is used because the expected columns hold NaN rows, which == never matches.
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(same(got[i], want[i])) << what << " row " << i;
}

TEST(TalibConventions, IntegerParametersSaturateAndNeverFail) {
  const FactorData one = series({7.0});
  const std::vector<double> empty;
  struct Case {
    std::vector<Value> args;
    std::uint64_t want;
  };
  // Argument 1 is read with a default of 30. Fractions truncate (14.9 → 14), and negatives and NaN
  // become 0. Infinity and values past the range saturate at UINT64_MAX. An empty series gives the
  // default, a series gives its first row, and true gives 1.
  const Case cases[] = {
      {{Value::scalar(1, 1)}, 30},                                      // absent: the default
      {{Value::scalar(1, 1), Value::scalar(14.9, 1)}, 14},
      {{Value::scalar(1, 1), Value::scalar(-3, 1)}, 0},
      {{Value::scalar(1, 1), Value::scalar(NaN, 1)}, 0},
      {{Value::scalar(1, 1), Value::scalar(Inf, 1)}, UINT64_MAX},
      {{Value::scalar(1, 1), Value::scalar(1e30, 1)}, UINT64_MAX},
      {{Value::scalar(1, 1), Value::from_vec(empty)}, 30},              // unreadable: the default
      {{Value::scalar(1, 1), Value::from_vec({5.0, 9.0})}, 5},          // a series: its first row
      {{Value::scalar(1, 1), Value::bool_scalar(true, 1)}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ta_int_param(OperatorArgs(c.args), 1, 30), c.want);

  // NaN passes through as NaN rather than becoming the default. An empty series gives the default,
  // and a negative value is kept. Index 4 is past the last argument (0..3), so it takes the
  // default.
  const std::vector<Value> reals{Value::scalar(1, 1), Value::scalar(NaN, 1), Value::from_vec(empty), Value::scalar(-0.5, 1)};
  const OperatorArgs args(reals);
  EXPECT_TRUE(std::isnan(ta_real_param(args, 1, 2.0)));
  EXPECT_EQ(ta_real_param(args, 2, 2.0), 2.0);
  EXPECT_EQ(ta_real_param(args, 3, 2.0), -0.5);
  EXPECT_EQ(ta_real_param(args, 4, 2.0), 2.0);
  // Moving-average codes are clamped to the int32 range and truncated: 3e10 → 2147483647, −3e10 →
  // INT32_MIN, 7.9 → 7.
  const std::vector<Value> types{Value::scalar(3e10, 1), Value::scalar(-3e10, 1), Value::scalar(7.9, 1)};
  EXPECT_EQ(ta_ma_type_code(OperatorArgs(types), 0, 0), 2147483647);
  EXPECT_EQ(ta_ma_type_code(OperatorArgs(types), 1, 0), -2147483647 - 1);
  EXPECT_EQ(ta_ma_type_code(OperatorArgs(types), 2, 0), 7);
}

TEST(TalibConventions, PadFrontNan) {
  std::vector<double> v{1.0, 2.0};
  const double* data = v.data();
  // pad_front_nan takes its vector by value; when that vector is already long enough, the same
  // buffer is moved out, which the data() check proves.
  auto same_length = pad_front_nan(std::move(v), 2);
  EXPECT_EQ(same_length.data(), data);  // handed on without a copy
  expect_same_columns(pad_front_nan({1.0, 2.0, 3.0}, 2), {1.0, 2.0, 3.0}, "longer kept whole");
  expect_same_columns(pad_front_nan({1.0, 2.0}, 4), {NaN, NaN, 1.0, 2.0}, "padded");
  expect_same_columns(pad_front_nan({}, 2), {NaN, NaN}, "empty");
}

TEST(TalibOperators, FailuresBecomeTalibErrors) {
  const FactorData b87 = bars(87), b20 = bars(20), b10 = bars(10), b1 = bars(1);
  struct Case {
    std::string text;
    const FactorData* data;
    std::string message;
  };
  // Every refusal becomes an Eval error prefixed "TALib <NAME> error: ". TEMA's default period of
  // 30 needs 3·(30 − 1) + 1 = 88 rows, one more than given. Negative, NaN and fractional periods
  // below 1 saturate or truncate to 0, so they report timeperiod = 0. A missing input series is
  // read past the end of the arguments, and the evaluator reports that under the lowercased
  // operator name.
  const Case cases[] = {
      {"TSTema($x)", &b87, "TALib TEMA error: input data too short: need at least 88 elements, got 87"},
      {"TSTema($x, 1)", &b87, "TALib TEMA error: invalid parameter: timeperiod = 1 (must be >= 2 for TEMA)"},
      {"TSDema($x, 1)", &b87, "TALib DEMA error: invalid parameter: timeperiod = 1 (must be >= 2 for DEMA)"},
      {"TSTrima($x, 0)", &b20, "TALib TRIMA error: invalid parameter: timeperiod = 0 (must be >= 1)"},
      {"TSTrima($x, -3)", &b20, "TALib TRIMA error: invalid parameter: timeperiod = 0 (must be >= 1)"},
      {"TSTrima($x, 0 / 0)", &b20, "TALib TRIMA error: invalid parameter: timeperiod = 0 (must be >= 1)"},
      {"TSKama($x, 1)", &b20, "TALib KAMA error: invalid parameter: timeperiod = 1 (must be >= 2)"},
      {"TSTaWma($x)", &b20, "TALib WMA error: input data too short: need at least 30 elements, got 20"},
      {"TSMidPoint($x, -5)", &b20, "TALib MIDPOINT error: invalid parameter: timeperiod = 0 (must be >= 1)"},
      {"TSMidPrice($high, $low, 0)", &b20, "TALib MIDPRICE error: invalid parameter: timeperiod = 0 (must be >= 1)"},
      {"TSSar($high, $low)", &b1, "TALib SAR error: input data too short: need at least 2 elements, got 1"},
      {"TSSarExt($high, $low)", &b1, "TALib SAR_EXT error: input data too short: need at least 2 elements, got 1"},
      {"TSPpo($x)", &b20, "TALib PPO error: input data too short: need at least 26 elements, got 20"},
      {"TSPpo($x)", &b10, "TALib PPO error: input data too short: need at least 12 elements, got 10"},
      {"TSPpo($x, 0)", &b20, "TALib PPO error: invalid parameter: timeperiod = 0 (must be >= 1)"},
      {"TSApo($x, 30, 5)", &b20, "TALib APO error: input data too short: need at least 30 elements, got 20"},
      {"TSRocR($x, -1)", &b20, "TALib ROCR error: invalid parameter: timeperiod = 0 (must be >= 1)"},
      {"TSRocR($x, 0.5)", &b20, "TALib ROCR error: invalid parameter: timeperiod = 0 (must be >= 1)"},
      {"TSMom($x)", &b10, "TALib MOM error: input data too short: need at least 11 elements, got 10"},
      {"TSRoc($x, 20)", &b20, "TALib ROC error: input data too short: need at least 21 elements, got 20"},
      {"TSRocP($x, 0)", &b20, "TALib ROCP error: invalid parameter: timeperiod = 0 (must be >= 1)"},
      // Missing series: the index fault, reported by the evaluator under the matched name.
      {"TSMidPrice($high)", &b20, "operator 'tsmidprice' panicked: index out of bounds: the len is 1 but the index is 1"},
      {"TSSarExt($high)", &b20, "operator 'tssarext' panicked: index out of bounds: the len is 1 but the index is 1"},
      {"TSBop($open, $high, $low)", &b20, "operator 'tsbop' panicked: index out of bounds: the len is 3 but the index is 3"},
      {"TSTema()", &b20, "operator 'tstema' panicked: index out of bounds: the len is 0 but the index is 0"},
      {"TSStochK($high, $low)", &b20, "operator 'tsstochk' panicked: index out of bounds: the len is 2 but the index is 2"},
      {"TSAroonUp($high)", &b20, "operator 'tsaroonup' panicked: index out of bounds: the len is 1 but the index is 1"},
  };
  for (const Case& c : cases) {
    auto got = run(c.text, *c.data);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().kind(), FactorError::Kind::Eval) << c.text;
    EXPECT_EQ(got.error().text(), c.message) << c.text;
  }
}

TEST(TalibOperators, ParametersAlignmentAndIgnoredArguments) {
  const FactorData b = bars(120);
  struct Case {
    std::string a, b;
  };
  // Each pair must give identical columns. Fractional periods truncate, and trailing extra
  // arguments are ignored. Absent arguments take the values written on the right, and swapped fast
  // and slow periods give the same result as the ordered pair. StochD's out-of-range codes 9 and
  // −4 act like 0. A boolean series as a period reads its first row, so ($x > 0) counts as 1.
  const Case equal[] = {
      {"TSKama($x, 10.9)", "TSKama($x, 10)"},
      {"TSTema($x, 5, 99)", "TSTema($x, 5)"},
      {"TSMidPoint($x, 14.7)", "TSMidPoint($x, 14)"},
      {"TSMidPoint($x)", "TSMidPoint($x, 14)"},
      {"TSTaWma($x)", "TSTaWma($x, 30)"},
      {"TSRocR($x, 2.9)", "TSRocR($x, 2)"},
      {"TSPpo($x, 26, 12)", "TSPpo($x, 12, 26)"},
      {"TSSar($high, $low, 0.02)", "TSSar($high, $low, 0.02, 0.2)"},
      {"TSSar($high, $low, 0.02, 0.1, 9)", "TSSar($high, $low, 0.02, 0.1)"},
      {"TSSarExt($high, $low)", "TSSarExt($high, $low, 0, 0, 0, 0, 0, 0, 0, 0)"},
      {"TSBbUp($x, 5, 2, 2, 1)", "TSBbUp($x, 5, 2, 2)"},
      {"TSBbUp($x)", "TSBbUp($x, 5, 2, 2)"},
      {"TSMacd($x, 26, 12)", "TSMacd($x, 12, 26)"},
      {"TSMacd($x)", "TSMacd($x, 12, 26, 9)"},
      {"TSMama($x)", "TSMama($x, 0.5, 0.05)"},
      {"TSStochK($high, $low, $close)", "TSStochK($high, $low, $close, 5, 3, 0, 3, 0)"},
      {"TSStochD($high, $low, $close, 5, 3, 9, 3, -4)", "TSStochD($high, $low, $close, 5, 3, 0, 3, 0)"},
      {"TSAroonDown($high, $low)", "TSAroonDown($high, $low, 14)"},
      {"TSMom($x, $x > 0)", "TSMom($x, 1)"},  // a series parameter: its first row
  };
  for (const Case& c : equal) expect_same_columns(column(c.a, b), column(c.b, b), c.a + " vs " + c.b);

  // Warm-up rows: NaN before the first value, a value on every later row, always n rows.
  struct Warmup {
    std::string text;
    std::size_t first;
  };
  // The first valued row equals the lookback. TEMA(5) is 3·4 = 12, DEMA(5) is 2·4 = 8, TRIMA(5) is
  // 4 and WMA(30) is 29. APO(5, 9) is 9 − 1 = 8, BB(20) is 19, and default MACD is (26 − 1) + (9 −
  // 1) = 33.
  const Warmup warmups[] = {
      {"TSTaWma($x)", 29}, {"TSTema($x, 5)", 12}, {"TSDema($x, 5)", 8},  {"TSTrima($x, 5)", 4},
      {"TSKama($x, 5)", 5}, {"TSMidPrice($high, $low, 3)", 2}, {"TSSar($high, $low)", 1},
      {"TSSarExt($high, $low, 0, 0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2)", 1}, {"TSApo($x, 5, 9)", 8},
      {"TSMom($x, 4)", 4},  {"TSBop($open, $high, $low, $close)", 0}, {"TSMacdSig($x)", 33},
      {"TSMacd($x)", 33},   {"TSStochD($high, $low, $close)", 8}, {"TSAroonUp($high, $low, 6)", 6},
      {"TSBbLow($x, 20)", 19}, {"TSFama($x)", 32},
  };
  for (const Warmup& w : warmups) {
    const auto got = column(w.text, b);
    ASSERT_EQ(got.size(), 120u) << w.text;
    // Every column must keep all 120 rows, with NaN exactly on the rows before first and a value
    // on each row after.
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(std::isnan(got[i]), i < w.first) << w.text << " row " << i;
  }
}

TEST(TalibOperators, LiteralRows) {
  const FactorData x = series({1.0, 2.0, 0.0, 5.0});
  // Row 2 is (0 − 2)/2·100 = −100. Row 3 reads a zero base and gives 0 instead of an infinity or
  // NaN, for ROC, ROCP and ROCR alike.
  expect_same_columns(column("TSRoc($x, 1)", x), {NaN, 100.0, -100.0, 0.0}, "roc over a zero base");
  expect_same_columns(column("TSRocP($x, 1)", x), {NaN, 1.0, -1.0, 0.0}, "rocp");
  expect_same_columns(column("TSRocR($x, 1)", x), {NaN, 2.0, 0.0, 0.0}, "rocr");
  expect_same_columns(column("TSMom($x, 1)", x), {NaN, 1.0, -2.0, 5.0}, "mom");
  expect_same_columns(column("TSTrima($x, 1)", x), {1.0, 2.0, 0.0, 5.0}, "trima of 1 is x");
  expect_same_columns(column("TSApo($x, 2, 2)", x), {NaN, 0.0, 0.0, 0.0}, "equal periods");

  // A NaN stays: only the rows reading it for ROC, every later row for the running sums.
  const FactorData gap = series({1.0, 2.0, NaN, 4.0, 5.0, 6.0, 7.0});
  // With lag 2, only rows 2 and 4 read the NaN on row 2, so row 3 is 4 − 2 = 2 and rows 5 and 6
  // recover.
  expect_same_columns(column("TSMom($x, 2)", gap), {NaN, NaN, NaN, 2.0, NaN, 2.0, 2.0}, "mom around NaN");
  const FactorData zero_base = series({0.0, 0.0, NaN, 3.0});
  for (const char* text : {"TSRoc($x, 2)", "TSRocP($x, 2)", "TSRocR($x, 2)"}) {
    // Row 3 reads the zero on row 1 and gives 0. Row 2 is NaN itself, so its zero base does not
    // turn it into 0.
    expect_same_columns(column(text, zero_base), {NaN, NaN, NaN, 0.0}, text);  // a NaN over a zero base stays NaN
  }
  // Row 1 is the fast value 2 minus the slow mean (1 + 2)/2 = 1.5, which gives 0.5.
  expect_same_columns(column("TSApo($x, 1, 2)", gap), {NaN, 0.5, NaN, NaN, NaN, NaN, NaN}, "apo after NaN");

  // PPO: NaN where the slow average is 0; APO 0 there when the fast one is 0 too.
  const FactorData zeros = series({0.0, 0.0, 0.0, 2.0});
  // Row 3: fast 2 and slow (0 + 2)/2 = 1, so PPO = (2 − 1)/1·100 = 100 and APO = 1. Rows 1 and 2
  // have a slow average of 0, so PPO is NaN there, while APO is 0 − 0.
  expect_same_columns(column("TSPpo($x, 1, 2)", zeros), {NaN, NaN, NaN, 100.0}, "ppo over a zero average");
  expect_same_columns(column("TSApo($x, 1, 2)", zeros), {NaN, 0.0, 0.0, 1.0}, "apo over a zero average");

  // BOP: zero range gives 0; a NaN input gives NaN, not a valid-looking 0.
  const FactorData bar = instrument({0, 1, 2, 3}, {{"open", {1.0, 1.0, 1.0, 1.0}},
                                                   {"high", {3.0, 2.0, NaN, 2.0}},
                                                   {"low", {1.0, 2.0, 0.0, 3.0}},
                                                   {"close", {2.0, 2.0, 1.0, 2.0}}});
  // Row 0 is (2 − 1)/(3 − 1) = 0.5. Row 1 has high equal to low, and row 3 has a high below its
  // low; both give 0, while row 2's missing high gives NaN.
  expect_same_columns(column("TSBop($open, $high, $low, $close)", bar), {0.5, 0.0, NaN, 0.0}, "bop");
  // The boolean close is {1, 1, 0, 1}, so row 0 is (1 − 1)/2 = 0 and row 2 is still NaN from its
  // high.
  expect_same_columns(column("TSBop($open, $high, $low, $close > 1.5)", bar), {0.0, 0.0, NaN, 0.0}, "boolean close");

  // Two rows of SAR: row 0 NaN, row 1 the first stop (long: the first low).
  const FactorData two = instrument({0, 1}, {{"high", {10.0, 11.0}}, {"low", {9.0, 10.0}}});
  expect_same_columns(column("TSSar($high, $low)", two), {NaN, 9.0}, "sar over two rows");
  // Short from the start (the low falls more than the high rises): SAREXT shows it negated.
  const FactorData falling = instrument({0, 1, 2}, {{"high", {10.0, 9.5, 9.0}}, {"low", {9.0, 8.0, 7.0}}});
  // SAREXT's start value and offset are 0, with 0.02, 0.02 and 0.2 as the acceleration start, step
  // and limit for both sides, which matches SAR's defaults.
  const auto ext = column("TSSarExt($high, $low, 0, 0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2)", falling);
  const auto plain = column("TSSar($high, $low)", falling);
  ASSERT_EQ(ext.size(), 3u);
  EXPECT_EQ(ext[1], -plain[1]);
  EXPECT_EQ(ext[2], -plain[2]);
  // The first short stop is the first high, 10.
  EXPECT_EQ(plain[1], 10.0);
}

TEST(TalibOperators, NanInputsGiveNanRows) {
  // A NaN in every input on row 40: no operator shows a valid-looking value there. (Raw %K of a window
  // without a range is 50 and Aroon counts rows, so the stochastic and Aroon lines go on through it.)
  FactorData b = bars(80);
  std::vector<std::pair<std::string, std::vector<double>>> fields;
  for (const char* name : {"x", "open", "high", "low", "close"}) {
    // Each field is read back through its "$name" expression, then blanked on row 40 and collected
    // to rebuild the instrument.
    auto col = column(std::string("$") + name, b);
    col[40] = NaN;
    fields.emplace_back(name, col);
  }
  std::vector<std::int64_t> days(80);
  for (std::size_t i = 0; i < 80; ++i) days[i] = static_cast<std::int64_t>(i);
  const FactorData gap = instrument(days, fields);
  for (const char* text :
       {"TSTema($x, 3)", "TSDema($x, 3)", "TSTrima($x, 3)", "TSKama($x, 3)", "TSTaWma($x, 3)", "TSMidPoint($x, 3)",
        "TSMidPrice($high, $low, 3)", "TSSar($high, $low)", "TSSarExt($high, $low)", "TSPpo($x, 2, 3)",
        "TSApo($x, 2, 3)", "TSRocR($x, 1)", "TSRoc($x, 1)", "TSRocP($x, 1)", "TSMom($x, 1)",
        "TSBop($open, $high, $low, $close)", "TSBbUp($x, 3)", "TSBbMid($x, 3)", "TSBbLow($x, 3)",
        "TSMacd($x, 2, 3, 1)", "TSMacdSig($x, 2, 3, 1)",
        "TSMacdHist($x, 2, 3, 1)", "TSMama($x)", "TSFama($x)"}) {
    const auto got = column(text, gap);
    ASSERT_EQ(got.size(), 80u) << text;
    // Row 39 must hold a value, so each period here is short enough that the warm-up ends before
    // the gap.
    EXPECT_TRUE(std::isnan(got[40])) << text;
    EXPECT_FALSE(std::isnan(got[39])) << text;
  }
}

TEST(TalibMultiOutput, LiteralRowsAndRefusedRunsAreNan) {
  const FactorData b33 = bars(33), b34 = bars(34), b32 = bars(32), b20 = bars(20);
  const auto all_nan = [](const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double d) { return std::isnan(d); });
  };
  // 33 rows is exactly the MACD lookback, so the run is refused and all three outputs come back as
  // full NaN columns, not errors; at 34 rows only the last row has a value.
  for (const char* text : {"TSMacd($x)", "TSMacdSig($x)", "TSMacdHist($x)"}) EXPECT_TRUE(all_nan(column(text, b33))) << text;
  const auto macd34 = column("TSMacdHist($x)", b34);
  EXPECT_TRUE(all_nan(std::vector<double>(macd34.begin(), macd34.end() - 1)));
  EXPECT_FALSE(std::isnan(macd34.back()));
  for (const char* text : {"TSAroonUp($high, $low, 1)", "TSAroonDown($high, $low, 20)", "TSMama($x)",
                           "TSMama($x, 0.05, 0.5)", "TSFama($x, 0.5, 0.6)", "TSBbUp($x, 0)", "TSBbMid($x, 21)",
                           "TSStochK($high, $low, $close, 0)", "TSStochD($high, $low, $close, 10, 10, 0, 3)"}) {
    // The MAMA and FAMA texts get 32 rows, the rest 20. Each refused run still succeeds with a
    // column as long as the data, every row NaN.
    const FactorData& data = std::string(text).find("Mama") != std::string::npos ||
                                     std::string(text).find("Fama") != std::string::npos
                                 ? b32
                                 : b20;
    auto v = run(text, data);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_EQ(v->len(), data.rows()) << text;
    EXPECT_TRUE(all_nan(v->to_vec())) << text;
  }
  EXPECT_TRUE(all_nan(column("TSMama($x, 0.5, 0.05)", b32)));
  EXPECT_FALSE(all_nan(column("TSMama($x, 0.5, 0.05)", b34)));

  // Flat highs and lows: every raw %K is 50, and so are both averages once filled.
  const FactorData flat = instrument({0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                                     {{"high", std::vector<double>(10, 5.0)},
                                      {"low", std::vector<double>(10, 5.0)},
                                      {"close", {5, 5, 5, 5, 5, 5, 5, 5, 5, 5}}});
  // With fast %K 3, slow %K 2 and %D 2 the lookback is 2 + 1 + 1 = 4, so rows 0–3 are NaN.
  expect_same_columns(column("TSStochD($high, $low, $close, 3, 2, 0, 2)", flat),
                      {NaN, NaN, NaN, NaN, 50, 50, 50, 50, 50, 50}, "flat stoch");
  // A window holding a missing high or low has no range: raw %K is 50 there, and the windows after it
  // are measured again. A missing close of a window with a range has no %K.
  const FactorData holes = instrument({0, 1, 2, 3, 4, 5},
                                      {{"high", {3, NaN, 4, 5, 6, 6}},
                                       {"low", {1, 2, 2, 3, NaN, 4}},
                                       {"close", {2, 3, 4, 4, 5, NaN}}});
  expect_same_columns(column("TSStochK($high, $low, $close, 2, 1, 0, 1)", holes),
                      {NaN, 50, 50, 100.0 * 2 / 3, 50, 50}, "stoch over holes");
  expect_same_columns(column("TSStochK($high, $low, $close, 1, 1, 0, 1)", holes),
                      {50, 50, 100, 50, 50, NaN}, "stoch over one row");
  // Aroon counts rows: a missing high never takes over the highest, and one that opens the window stays
  // the highest until it leaves (so up and down always make the oscillator).
  const FactorData gaps = instrument({0, 1, 2, 3, 4}, {{"high", {NaN, 2, 1, 3, NaN}}, {"low", {1, 0, NaN, 2, 3}}});
  // With period 2 the window covers 3 rows. Row 2's window opens with the missing high, which
  // stays highest, so the result is 0. Row 3's highest is on row 3 (100), and row 4's is on row 3
  // (50).
  expect_same_columns(column("TSAroonUp($high, $low, 2)", gaps), {NaN, NaN, 0, 100, 50}, "aroon up");
  expect_same_columns(column("TSAroonDown($high, $low, 2)", gaps), {NaN, NaN, 50, 0, 0}, "aroon down");

  // BBANDS: the middle band is the mean, the bands two population deviations away.
  const FactorData x = series({1.0, 2.0, 4.0, 8.0});
  // The population variance of {1, 2, 4} is 21/3 − (7/3)² = 14/9.
  const double sd = std::sqrt((1.0 + 4.0 + 16.0) / 3.0 - (7.0 / 3.0) * (7.0 / 3.0));
  expect_same_columns(column("TSBbMid($x, 3)", x), {NaN, NaN, 7.0 / 3.0, 14.0 / 3.0}, "middle band");
  const auto up = column("TSBbUp($x, 3, 1.5)", x), low = column("TSBbLow($x, 3, 1.5)", x);
  EXPECT_NEAR(up[2], 7.0 / 3.0 + 1.5 * sd, 1e-12);
  // The third argument 1.5 sets only the upper multiplier, so the lower band keeps its default of
  // 2 deviations.
  EXPECT_NEAR(low[2], 7.0 / 3.0 - 2.0 * sd, 1e-12);
}

TEST(IndicatorCache, OneRunPerKeyWithinAnInstrument) {
  const FactorData b = bars(60);
  struct Case {
    std::string text;
    std::size_t runs;
  };
  const Case cases[] = {
      {"TSBbUp($x, 20) - TSBbLow($x, 20) + TSBbMid($x, 20)", 1},
      {"TSMacd($x) + TSMacdSig($x) + TSMacdHist($x, 12, 26, 9)", 1},
      {"TSAroonUp($high, $low) - TSAroonDown($high, $low)", 1},
      {"TSStochK($high, $low, $close) - TSStochD($high, $low, $close)", 1},
      {"TSMama($x) - TSFama($x)", 1},
      // Different parameters, inputs or output family: separate runs. Reals are keyed exactly.
      {"TSBbUp($x, 5, 2.0) - TSBbUp($x, 5, 2.0004)", 2},
      {"TSBbUp($x, 5) - TSBbUp($x, 6)", 2},
      {"TSBbUp($high, 5) - TSBbUp($low, 5)", 2},
      {"TSBbUp($x + 1, 5) - TSBbUp($x + 1, 5)", 2},  // two distinct intermediate series
      {"TSStochK($high, $low, $close, 5, 3, 0) - TSStochK($high, $low, $close, 5, 3, 1)", 2},
      {"TSMacd($x) - TSBbUp($x)", 2},
      {"TSAroonUp($high, $low, 1) + TSAroonDown($high, $low, 1)", 1},  // a refused run is stored too
  };
  for (const Case& c : cases) {
    auto v = run(c.text, b);
    ASSERT_TRUE(v.has_value()) << c.text;
    // run cleared the cache first, so its size is exactly the number of indicator runs this text
    // caused.
    EXPECT_EQ(thread_indicator_cache().size(), c.runs) << c.text;
  }
  // The session empties the cache before each instrument.
  clear_indicator_cache();
  EXPECT_EQ(thread_indicator_cache().size(), 0u);
}

TEST(IndicatorCache, EntriesNeverServeAnotherSeries) {
  IndicatorCache cache;
  int runs = 0;
  const auto run_once = [&] {
    ++runs;
    return IndicatorOutputs{Value::from_vec(std::vector<double>(8, 1.0))};
  };
  // Each series dies after its look-up; the entry keeps its buffer, so no later series can take the
  // same address and be answered from it.
  for (int i = 0; i < 50; ++i) {
    Value x = Value::from_vec(std::vector<double>(8, static_cast<double>(i)));
    // Each of the 50 series holds different values under the same name and parameter, so each
    // look-up runs and stores its own entry.
    cache.get_or_run(IndicatorKey{"bbands", {x}, {5}}, run_once);
  }
  EXPECT_EQ(runs, 50);
  EXPECT_EQ(cache.size(), 50u);

  Value x = Value::from_vec(std::vector<double>(8, 1.0));
  cache.get_or_run(IndicatorKey{"bbands", {x}, {5}}, run_once);
  // The same series, name and parameters a second time is answered from the cache, so only one run
  // is added.
  cache.get_or_run(IndicatorKey{"bbands", {x}, {5}}, run_once);
  EXPECT_EQ(runs, 51);
  // A different name, an extra parameter and a second input are each a new key, which brings the
  // count to 54.
  cache.get_or_run(IndicatorKey{"macd", {x}, {5}}, run_once);
  cache.get_or_run(IndicatorKey{"bbands", {x}, {5, 0}}, run_once);
  cache.get_or_run(IndicatorKey{"bbands", {x, x}, {5}}, run_once);
  EXPECT_EQ(runs, 54);

  // A digest only points at a bucket; equal digests still compare the full key.
  EXPECT_EQ(indicator_cache_key(IndicatorKey{"bbands", {x}, {5}}), indicator_cache_key(IndicatorKey{"bbands", {x}, {5}}));
  EXPECT_NE(indicator_cache_key(IndicatorKey{"bbands", {x}, {5}}), indicator_cache_key(IndicatorKey{"bbands", {x}, {6}}));

  // While the cache is acquired, a second acquire or a clear throws InternalFault; after release,
  // clear works and empties it.
  cache.acquire();
  EXPECT_THROW(cache.acquire(), InternalFault);
  EXPECT_THROW(cache.clear(), InternalFault);
  cache.release();
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
}

TEST(TalibKernels, RefusalsInOrder) {
  const std::vector<double> three{1.0, 2.0, 3.0}, two{1.0, 2.0};
  struct Case {
    ta::TaResult<ta::Series> got;
    std::string text;
  };
  const Case cases[] = {
      // The period is checked before the lengths for MIDPRICE, the lengths before the rows otherwise.
      {ta::midprice(three, two, 0), "invalid parameter: timeperiod = 0 (must be >= 1)"},
      {ta::midprice(three, two, 2), "input length mismatch: expected 3, got 2"},
      {ta::midprice(two, three, 2), "input length mismatch: expected 2, got 2"},  // the smallest of all lengths
      {ta::sar(three, two, 0.02, 0.2), "input length mismatch: expected 3, got 2"},
      {ta::bop(three, three, two, three), "input length mismatch: expected 3, got 2"},
      {ta::bop(two, three, three, three), "input length mismatch: expected 2, got 2"},
      {ta::change(three, 3, ta::Change::Roc), "input data too short: need at least 4 elements, got 3"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.got.has_value()) << c.text;
    EXPECT_EQ(c.got.error().text(), c.text);
  }
  // Four empty inputs give an empty series, not a too-short refusal.
  EXPECT_TRUE(ta::bop({}, {}, {}, {})->empty());
  ta::StochParams p;
  // Default parameters still refuse a close shorter than the high and low, with the same mismatch
  // text.
  EXPECT_EQ(ta::stoch(three, three, two, p).error().text(), "input length mismatch: expected 3, got 2");
}

}  // namespace
}  // namespace lirn::testing
