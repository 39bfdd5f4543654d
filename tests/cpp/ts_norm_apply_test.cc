/*
 * Tests the ts_norm methods on single series, along with the rolling-window helpers behind them.
 * method loads a kind's defaults by name, applies any overrides and expects validate to pass. run
 * applies the method, reports any error, and in that case returns an empty series, so the checks
 * that follow fail instead of indexing a result that does not exist. Expected outputs are signals
 * in [-1, 1] that stay 0.0 during warm-up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/fault.h"
#include "utils/ts_norm/library_result.h"
#include "utils/ts_norm/method.h"
#include "utils/ts_norm/smoothed_methods.h"
#include "utils/ts_norm/windows.h"

using namespace lirn;
using Series = std::vector<double>;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TsNormMethod method(std::string_view name, const std::function<void(TsNormMethod&)>& set = {}) {
  TsNormMethod m = *TsNormMethod::from_name(name);
  if (set) set(m);
  EXPECT_TRUE(m.validate().has_value()) << name;
  return m;
}

Series run(const TsNormMethod& m, const Series& x) {
  auto out = m.apply(x);
  EXPECT_TRUE(out.has_value()) << m.name() << ": " << (out ? "" : out.error().display());
  return out ? *out : Series{};
}

// NaN-aware equality for helper outputs.
void expect_same(const Series& got, const Series& want, const std::string& label) {
  // ASSERT returns from this helper on a size mismatch, before the loop could index past the end
  // of got.
  ASSERT_EQ(got.size(), want.size()) << label;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (std::isnan(want[i]))
      EXPECT_TRUE(std::isnan(got[i])) << label << " row " << i << " got " << got[i];
    else
      EXPECT_DOUBLE_EQ(got[i], want[i]) << label << " row " << i;
  }
}

// A wavy series that keeps every method busy: 100 + 10 sin(i / 3) + i / 5.
Series wave(std::size_t n) {
  Series x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = 100.0 + 10.0 * std::sin(static_cast<double>(i) / 3.0) + static_cast<double>(i) / 5.0;
  return x;
}

const char* const kAllNames[] = {"sma", "ema", "wma", "dema", "tema", "trima", "kama", "mama", "t3", "linear_slope",
                                 "double_sma", "triple_sma", "single_sma_norm", "single_ema_norm", "single_wma_norm",
                                 "linear_r2_norm", "mid_norm", "boll_norm", "boll_reverse_norm", "mms_norm",
                                 "rsi_reverse_norm", "tanh_norm", "rank_norm"};

}  // namespace

// A row gets a value only when its whole window is present and free of NaN. For mean 2 over {1, 2,
// NaN, 4, 5} this gives 1.5 at row 1, NaN at rows 2 and 3, and 4.5 at row 4. A window of 0, or one
// longer than the series, gives all NaN, and -inf counts as a value.
TEST(TsNormWindows, FullCleanWindowsOnly) {
  const Series v = {1, 2, kNaN, 4, 5, 6, 3};
  expect_same(ts_norm_rolling_mean(v, 2), {kNaN, 1.5, kNaN, kNaN, 4.5, 5.5, 4.5}, "mean 2");
  expect_same(ts_norm_rolling_mean(v, 0), Series(7, kNaN), "mean 0");
  expect_same(ts_norm_rolling_mean(v, 8), Series(7, kNaN), "mean 8");
  expect_same(ts_norm_rolling_max(v, 3), {kNaN, kNaN, kNaN, kNaN, kNaN, 6, 6}, "max 3");
  expect_same(ts_norm_rolling_min(v, 3), {kNaN, kNaN, kNaN, kNaN, kNaN, 4, 3}, "min 3");
  expect_same(ts_norm_rolling_max(v, 1), v, "max 1");
  expect_same(ts_norm_rolling_std(v, 1), Series(7, kNaN), "std 1");
  // Sample deviation, divided by w - 1. The window {4, 5, 6} ending at row 5 has mean 5 and
  // squares 2, giving 1.0. The window {5, 6, 3} has mean 14/3 and squares 42/9, giving sqrt(7/3).
  expect_same(ts_norm_rolling_std(v, 3), {kNaN, kNaN, kNaN, kNaN, kNaN, 1.0, std::sqrt(7.0 / 3.0)}, "std 3");
  expect_same(ts_norm_rolling_min(Series{3, -kInf, 2, 1}, 2), {kNaN, -kInf, -kInf, 1}, "min inf");
  // Extremes of longer windows against a plain scan.
  const Series w = wave(60);
  const Series hi = ts_norm_rolling_max(w, 7), lo = ts_norm_rolling_min(w, 7);
  for (std::size_t e = 6; e < w.size(); ++e) {
    EXPECT_EQ(hi[e], *std::max_element(w.begin() + e - 6, w.begin() + e + 1)) << e;
    EXPECT_EQ(lo[e], *std::min_element(w.begin() + e - 6, w.begin() + e + 1)) << e;
  }
  // The result is as long as the shorter input. A NaN or equal values give 0, so 1 against 2 gives
  // -1 and 2 against 2 gives 0.
  expect_same(sign_of_difference(Series{1, 2, kNaN, 0.0}, Series{2, 2, 1}), {-1, 0, 0}, "sign");
}

// Every window summed on its own, from 0.0 in row order: what the helpers must equal to the last bit.
TEST(TsNormWindows, SumsEachWindowAfreshInRowOrder) {
  Series v = wave(203);
  for (std::size_t i : {7u, 8u, 90u, 150u}) v[i] = kNaN;
  v[120] = kInf;
  // Exact equality means a running sum that adds and drops rows would fail here through rounding.
  // Windows holding the inf at row 120 have an infinite mean and a NaN deviation, because inf -
  // inf is NaN.
  for (std::size_t w : {1u, 2u, 5u, 16u, 17u, 40u, 203u}) {
    const Series mean = ts_norm_rolling_mean(v, w), sd = ts_norm_rolling_std(v, w);
    for (std::size_t e = 0; e < v.size(); ++e) {
      if (e + 1 < w) {
        EXPECT_TRUE(std::isnan(mean[e]) && std::isnan(sd[e])) << w << " " << e;
        continue;
      }
      double sum = 0.0;
      for (std::size_t i = e + 1 - w; i <= e; ++i) sum += v[i];
      const double m = sum / static_cast<double>(w);
      double squares = 0.0;
      for (std::size_t i = e + 1 - w; i <= e; ++i) squares += (v[i] - m) * (v[i] - m);
      const double s = w < 2 ? kNaN : std::sqrt(squares / (static_cast<double>(w) - 1.0));
      for (auto [got, want] : {std::pair{mean[e], m}, std::pair{sd[e], s}}) {
        if (std::isnan(want))
          EXPECT_TRUE(std::isnan(got)) << w << " " << e;
        else
          EXPECT_EQ(got, want) << w << " " << e;
      }
    }
  }
}

TEST(TsNormApply, EmptyAndShortSeriesGiveZeros) {
  for (const char* name : kAllNames) {
    const TsNormMethod m = method(name);
    // Only triple_sma refuses an empty series, with series_too_short(0, 20). Every other method
    // returns an empty result.
    if (m.kind == TsNormKind::TripleSma) continue;
    EXPECT_EQ(run(m, {}), Series{}) << name;
  }
  const auto empty = method("triple_sma").apply(Series{});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), UtilsError::series_too_short(0, 20));
  // The longest series that is still too short for each method (n = 5 unless named).
  const struct {
    const char* name;
    std::size_t length;
  } cases[] = {
      {"sma", 4},  {"ema", 4},   {"wma", 4},  {"trima", 4},         {"linear_slope", 4}, {"linear_r2_norm", 4},
      {"dema", 8}, {"tema", 12}, {"kama", 10}, {"t3", 24},          {"mama", 32},        {"double_sma", 19},
      {"single_sma_norm", 4},    {"single_ema_norm", 4},           {"single_wma_norm", 4}, {"mid_norm", 12},
      {"boll_norm", 4},          {"boll_reverse_norm", 19},        {"mms_norm", 4},     {"rsi_reverse_norm", 13},
      {"tanh_norm", 4},          {"rank_norm", 4},
  };
  // A series shorter than a method needs is not an error: every row comes out 0.0.
  for (const auto& c : cases) {
    EXPECT_EQ(run(method(c.name), wave(c.length)), Series(c.length, 0.0)) << c.name;
  }
}

TEST(TsNormApply, EverySignalIsBoundedAndStartsAfterItsWarmUp) {
  const Series x = wave(120);
  const struct {
    const char* name;
    std::size_t first_possible;  // rows before it are 0.0
  } cases[] = {
      {"sma", 4},        {"ema", 4},          {"wma", 4},         {"dema", 8},           {"tema", 12},
      {"trima", 4},      {"kama", 10},        {"mama", 32},       {"t3", 24},            {"linear_slope", 4},
      {"double_sma", 19}, {"triple_sma", 23}, {"single_sma_norm", 8}, {"single_ema_norm", 8}, {"single_wma_norm", 8},
      {"linear_r2_norm", 4}, {"mid_norm", 24}, {"boll_norm", 8}, {"boll_reverse_norm", 38}, {"mms_norm", 8},
      {"rsi_reverse_norm", 27}, {"tanh_norm", 8}, {"rank_norm", 8},
  };
  for (const auto& c : cases) {
    const Series out = run(method(c.name), x);
    ASSERT_EQ(out.size(), x.size()) << c.name;
    bool nonzero = false;
    for (std::size_t i = 0; i < out.size(); ++i) {
      // Written as two comparisons so that a NaN output fails as well.
      EXPECT_TRUE(out[i] >= -1.0 && out[i] <= 1.0) << c.name << " row " << i;
      if (i < c.first_possible) {
        EXPECT_EQ(out[i], 0.0) << c.name << " row " << i;
      }
      nonzero = nonzero || out[i] != 0.0;
    }
    // Each method must move off zero on the wave, so a method stuck at 0.0 fails.
    EXPECT_TRUE(nonzero) << c.name;
  }
}

// For linear_slope with n = 3, the window {2, 3, 2} at row 4 has zero fitted slope and reads 0.
// The window {3, 2, 2} at row 5 has slope -0.5 and reads -1. For mms_norm, 3 tops {1, 2, 3} and
// reads 1, while 2 bottoms {2, 3, 2} and reads -1.
TEST(TsNormApply, WorkedExamples) {
  const Series ramp5 = {1, 2, 3, 4, 5};
  const Series ramp6 = {1, 2, 3, 4, 5, 6};
  const struct {
    TsNormMethod m;
    Series x;
    Series want;
  } cases[] = {
      {method("sma", [](auto& m) { m.n = 3; }), ramp5, {0, 0, 1, 1, 1}},
      {method("mms_norm", [](auto& m) { m.timeperiod = 1; m.window = 3; }), {1, 2, 3, 2}, {0, 0, 1, -1}},
      {method("rank_norm", [](auto& m) { m.n = 3; }), ramp6, {0, 0, 0, 0, 1, 1}},
      {method("rank_norm", [](auto& m) { m.n = 3; }), {6, 5, 4, 3, 2, 1}, {0, 0, 0, 0, -1, -1}},
      {method("double_sma", [](auto& m) { m.n = 2; m.m = 3; }), {1, 2, 3, 2, 1, 1, 5}, {0, 0, 1, 1, -1, -1, 1}},
      {method("linear_slope", [](auto& m) { m.n = 3; }), {0, 1, 2, 3, 2, 2}, {0, 0, 1, 1, 0, -1}},
      {method("mid_norm", [](auto& m) { m.n = 2; }), {1, 1, 3, 5, 5, 1}, {0, 0, 1, 1, 1, -1}},
  };
  for (const auto& c : cases) expect_same(run(c.m, c.x), c.want, std::string(c.m.name()));
}

TEST(TsNormApply, FlatSignalsOfConstantsAndUnitWindows) {
  const Series flat(40, 3.0);
  for (const char* name : {"sma", "ema", "wma", "linear_slope", "linear_r2_norm", "mms_norm", "mid_norm", "boll_norm"})
    EXPECT_EQ(run(method(name), flat), Series(40, 0.0)) << name;
  // With n = 1 each window holds only the current row, and every listed method reads 0.0
  // throughout.
  const Series x = wave(40);
  for (const char* name : {"sma", "ema", "wma", "trima", "single_sma_norm", "boll_norm", "tanh_norm", "rank_norm"})
    EXPECT_EQ(run(method(name, [](auto& m) { m.n = 1; }), x), Series(40, 0.0)) << name;
}

TEST(TsNormApply, RampGivesFullSlopeAndFit) {
  Series ramp(30);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<double>(i);
  const Series slope = run(method("linear_slope"), ramp);
  const Series r2 = run(method("linear_r2_norm"), ramp);
  for (std::size_t i = 0; i < ramp.size(); ++i) {
    EXPECT_EQ(slope[i], i >= 4 ? 1.0 : 0.0) << i;
    if (i >= 4)
      EXPECT_NEAR(r2[i], 1.0, 1e-12) << i;
    else
      EXPECT_EQ(r2[i], 0.0) << i;
  }
}

TEST(TsNormApply, TripleSmaNeedsMoreRowsThanM3) {
  for (std::size_t n : {0u, 20u}) {
    const auto r = method("triple_sma").apply(wave(n));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "series length " + std::to_string(n) + " must be greater than m3 20");
  }
  // 21 to 23 rows pass the check that needs more rows than m3. They still lie wholly inside the
  // warm-up listed above, where row 23 is the first row that may be nonzero.
  for (std::size_t n : {21u, 22u, 23u}) EXPECT_EQ(run(method("triple_sma"), wave(n)), Series(n, 0.0)) << n;
}

// A NaN in x stays in the library's running state (sma: zero from there on) but spoils only the
// fresh windows that hold it for the smoothed methods, which recover.
TEST(TsNormApply, NanContaminationVersusRecovery) {
  Series x = wave(120);
  const std::size_t j = 50;
  x[j] = kNaN;
  const struct {
    const char* name;
    std::size_t zero_from, zero_to;  // rows [zero_from, zero_to) are all 0.0
    bool recovers;
  } cases[] = {
      {"sma", j, 120, false},
      {"ema", j, 120, false},
      {"linear_slope", j, 120, false},
      {"boll_reverse_norm", j, 120, false},
      {"rsi_reverse_norm", j, 120, false},
      {"single_ema_norm", j, 120, false},
      {"single_wma_norm", j, 120, false},
      {"single_sma_norm", j, j + 9, true},
      {"mid_norm", j, j + 2 * 13 - 1, true},
      {"boll_norm", j, j + 9, true},
      {"tanh_norm", j, j + 9, true},
      {"mms_norm", j, j + 9, true},
      {"rank_norm", j, j + 9, true},
  };
  // The recovering spans match two stacked windows. With n = 5, a NaN at row 50 spoils the first
  // window through row 54 and the second through row 58, which is j + 9. mid_norm's window of 13
  // gives j + 2 * 13 - 1.
  for (const auto& c : cases) {
    const Series out = run(method(c.name), x);
    for (std::size_t i = c.zero_from; i < c.zero_to; ++i) EXPECT_EQ(out[i], 0.0) << c.name << " row " << i;
    bool later = false;
    for (std::size_t i = c.zero_to; i < out.size(); ++i) later = later || out[i] != 0.0;
    EXPECT_EQ(later, c.recovers) << c.name;
  }
}

TEST(TsNormApply, PositionsHoldAcrossRowsWithoutLevels) {
  // Default RSI thresholds: upper 70, lower 30, exit 50.
  const PositionLevels rsi{70.0, 30.0, 50.0};
  const Series v = {50, 25, 40, kNaN, 55, 75, 60, kNaN, 45, 25, 80, 80};
  // Trace: 25 opens a long and 40 holds it. 55 passes exit 50 and closes it. 75 opens a short and
  // 60 holds it, then 45 closes it and 25 opens a long. At row 10, 80 only closes that long, and
  // the short opens a row later.
  expect_same(hold_positions(v, [&](std::size_t) { return rsi; }), {0, 1, 1, 0, 0, -1, -1, 0, 0, 1, 0, -1}, "rsi");
  // A row whose level is missing outputs 0.0 but keeps the open position.
  const Series r = {2, 0, 1, 2, 3};
  const Series exit = {2, 2, kNaN, 2, 2};
  // Row 3 reads 2, equal to the exit, and stays long. Row 4 reads 3 and closes the position.
  expect_same(hold_positions(r, [&](std::size_t i) { return PositionLevels{4.0, 1.0, exit[i]}; }), {0, 1, 0, 1, 0},
              "band");
}

TEST(TsNormApply, RoundsToCentsHalfToEven) {
  const struct {
    double v, want;
  } cases[] = {{0.76159, 0.76}, {0.125, 0.12}, {0.375, 0.38}, {-0.125, -0.12}, {0.625, 0.62},
               {1.0, 1.0},      {-0.004, -0.0}, {0.333333, 0.33}};
  // Ties go to the even cent: 0.125 gives 0.12, 0.375 gives 0.38 and 0.625 gives 0.62.
  for (const auto& c : cases) EXPECT_EQ(round_to_cents(c.v), c.want) << c.v;
  EXPECT_TRUE(std::isnan(round_to_cents(kNaN)));
  const Series out = run(method("rank_norm", [](auto& m) { m.n = 4; }), wave(80));
  // With n = 4, rank_norm yields only 0 and the levels -1, -1/3, 1/3 and 1, rounded to cents.
  for (double v : out) EXPECT_TRUE(v == 0.0 || v == -1.0 || v == -0.33 || v == 0.33 || v == 1.0) << v;
}

TEST(TsNormApply, MmsNormOfInfiniteValuesIsFlat) {
  Series x = wave(30);
  x[12] = kInf;
  const Series out = run(method("mms_norm"), x);
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_TRUE(std::isfinite(out[i]) && std::fabs(out[i]) <= 1.0) << i;
  // Rows whose smoothed value is infinite divide inf by inf: flat, not NaN.
  for (std::size_t i = 12; i < 17; ++i) EXPECT_EQ(out[i], 0.0) << i;
}

TEST(TsNormApply, LibraryRefusalsOtherThanTooShortAreFaults) {
  // A too-short refusal becomes a result with no value. Any other library error is thrown as an
  // InternalFault that carries the error's rendering after a fixed prefix.
  EXPECT_FALSE(unless_too_short(ta::TaResult<Series>(std::unexpected(ta::TaError::too_short(5, 3)))).has_value());
  try {
    unless_too_short(ta::TaResult<Series>(std::unexpected(ta::period_below(1, 2))));
    FAIL() << "no fault";
  } catch (const InternalFault& e) {
    EXPECT_STREQ(e.what(),
                 "unexpected talib error after validation: InvalidParameter { name: \"timeperiod\", value: \"1\", "
                 "rule: \"must be >= 2\" }");
  }
}

TEST(TsNormApply, HugeWindowsAreJustTooShort) {
  constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
  const Series x = wave(50);
  for (const char* name : kAllNames) {
    TsNormMethod m = method(name);
    if (m.kind == TsNormKind::Mama) continue;  // no window
    // Each window is set to the uint64 maximum while still obeying validate. double_sma needs n <
    // m, so its n is one less than m. Every method still answers all zeros, except triple_sma,
    // which gives its too-short error.
    m.n = kHuge;
    if (m.kind == TsNormKind::DoubleSma) m.n = kHuge - 1, m.m = kHuge;
    if (m.kind == TsNormKind::MmsNorm) m.timeperiod = 2, m.window = kHuge;
    if (m.kind == TsNormKind::TripleSma) m.m3 = kHuge;
    ASSERT_TRUE(m.validate().has_value()) << name;
    const auto out = m.apply(x);
    if (m.kind == TsNormKind::TripleSma) {
      EXPECT_EQ(out.error(), UtilsError::series_too_short(50, kHuge));
    } else {
      EXPECT_EQ(*out, Series(50, 0.0)) << name;
    }
  }
}
