/*
 * Checks the indicator kernels in four ways: against reference outputs, against their exact error
 * messages, on edge cases, and against two row-by-row definitions. run_reference sends each
 * RefCase to its kernel by name, with pick choosing one output of a multi-output kernel, and
 * bit_exact decides whether rows must match exactly or within a relative tolerance. The edge cases
 * are period-one averages, NaN held in running state and flat windows. The row-by-row definitions
 * are tracked_rows for the Aroon extreme tracker and std::fmax for larger_not_nan.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kernels/ta/adaptive.h"
#include "kernels/ta/aroon.h"
#include "kernels/ta/average.h"
#include "kernels/ta/bands.h"
#include "kernels/ta/momentum.h"
#include "kernels/ta/statistic.h"
#include "kernels/ta/volatility.h"

using namespace lirn;
using namespace lirn::ta;

namespace {

struct RefCase {
  const char* kernel;
  // Every parameter is a double; periods are turned into counts with count.
  std::vector<double> params;
  const char* output;
  char series;  // 'x': a random walk; 'z': flat stretches, steps and a ramp
  std::vector<double> expected;
};
#include "data/ta_reference.inc"

// One output of a multi-output kernel, or its error (GCC 12's std::expected has no transform).
template <class T, class F>
TaResult<Series> pick(TaResult<T> r, F f) {
  // An error is passed through unchanged, so the caller still sees the kernel's own message.
  if (!r) return std::unexpected(r.error());
  return f(*r);
}

// Truncates toward zero, so a stored 14.0 becomes period 14.
std::size_t count(double v) { return static_cast<std::size_t>(v); }

// Takes the first name that matches. y is used only by correl_y, and each branch reads as many
// params as its kernel needs. An unknown name records a failure and returns an empty series, which
// the size check in expect_series_near then rejects against any non-empty expectation.
TaResult<Series> run_reference(const RefCase& c, const Series& x, const Series& y) {
  const std::string k = c.kernel, out = c.output;
  const auto& p = c.params;
  if (k == "sma") return sma(x, count(p[0]));
  if (k == "ema") return ema(x, count(p[0]), ema_factor(count(p[0])));
  if (k == "wma") return wma(x, count(p[0]));
  if (k == "trima") return trima(x, count(p[0]));
  if (k == "dema") return dema(x, count(p[0]));
  if (k == "tema") return tema(x, count(p[0]));
  if (k == "kama") return kama(x, count(p[0]));
  if (k == "t3") return t3(x, count(p[0]), p[1]);
  if (k == "linearreg_slope") return linearreg_slope(x, count(p[0]));
  if (k == "linearreg") return pick(linearreg(x, count(p[0])), [](const LinearFit& f) { return f.intercept; });
  if (k == "rsi") return rsi(x, count(p[0]));
  if (k == "correl_y") return correl(x, y, count(p[0]));
  if (k == "correl_t") {
    Series t(x.size());
    // t holds the row numbers 0, 1, 2 and so on, so correl_t measures correlation with time.
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<double>(i);
    return correl(x, t, count(p[0]));
  }
  if (k == "mama") {
    // Any output name other than "mama" selects fama.
    return pick(mama(x, p[0], p[1]), [&](const MamaLines& l) { return out == "mama" ? l.mama : l.fama; });
  }
  if (k == "bbands") {
    return pick(bbands(x, count(p[0]), p[1], p[2]), [&](const Bands& b) {
      // Any output name other than "upper" or "middle" selects the lower band.
      return out == "upper" ? b.upper : out == "middle" ? b.middle : b.lower;
    });
  }
  ADD_FAILURE() << "no kernel " << k;
  return Series{};
}

// Kernels whose arithmetic follows the reference's operation for operation agree to the last bit.
bool bit_exact(const RefCase& c) {
  const std::string k = c.kernel;
  return k == "sma" || k == "ema" || k == "dema" || k == "tema" || k == "rsi" ||
         (k == "bbands" && std::string(c.output) == "middle");
}

// A NaN expected row accepts any NaN. Other rows must be equal when exact, and otherwise lie
// within 1e-9 times max(1, |want|). For example, want 250 allows 2.5e-7, while want 0.3 allows
// 1e-9. The size ASSERT returns only from this helper, not from the calling test.
void expect_series_near(const Series& got, const std::vector<double>& want, bool exact, const std::string& label) {
  ASSERT_EQ(got.size(), want.size()) << label;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << label << " row " << i << " got " << got[i];
    } else if (exact) {
      EXPECT_EQ(got[i], want[i]) << label << " row " << i;
    } else {
      EXPECT_NEAR(got[i], want[i], 1e-9 * std::max(1.0, std::fabs(want[i]))) << label << " row " << i;
    }
  }
}

}  // namespace

TEST(TaKernels, MatchTheReferenceLibraryOnCleanData) {
  for (const auto& c : kRefCases) {
    std::string label = std::string(c.kernel) + "(" + c.output + ") on " + c.series;
    for (double v : c.params) label += " " + std::to_string(v);
    // The 'z' cases run on kRefZ and all others on kRefX; kRefY is the second input that correl_y
    // reads.
    auto got = run_reference(c, c.series == 'z' ? kRefZ : kRefX, kRefY);
    // An error stops the whole test at the first case that fails, with its label and the kernel's
    // message.
    ASSERT_TRUE(got.has_value()) << label << ": " << got.error().text();
    expect_series_near(*got, c.expected, bit_exact(c), label);
  }
}

// The period is checked before the length. For example, wma on an empty series with period 0
// reports the period, not the length. The needed lengths are 2n - 1 for DEMA (5 needs 9), 3n - 2
// for TEMA (30 needs 88), 6n - 5 for T3 (5 needs 25), and n + 1 for KAMA and RSI. For
// linearreg_slope it is n, and MAMA needs 33.
TEST(TaKernels, RefuseBadPeriodsBeforeShortInput) {
  const Series two = {1.0, 2.0};
  const Series many(40, 1.0);
  // Each case pairs a failing call with the exact error text it must produce.
  const struct {
    std::function<TaResult<Series>()> run;
    std::string text;
  } cases[] = {
      {[&] { return sma(two, 0); }, "invalid parameter: timeperiod = 0 (must be >= 1)"},
      {[&] { return sma(two, 3); }, "input data too short: need at least 3 elements, got 2"},
      {[&] { return ema(two, 3, 0.5); }, "input data too short: need at least 3 elements, got 2"},
      {[&] { return wma(Series{}, 0); }, "invalid parameter: timeperiod = 0 (must be >= 1)"},
      {[&] { return trima(two, 0); }, "invalid parameter: timeperiod = 0 (must be >= 1)"},
      {[&] { return trima(two, 3); }, "input data too short: need at least 3 elements, got 2"},
      {[&] { return dema(two, 1); }, "invalid parameter: timeperiod = 1 (must be >= 2 for DEMA)"},
      {[&] { return dema(Series(8, 1.0), 5); }, "input data too short: need at least 9 elements, got 8"},
      {[&] { return tema(two, 1); }, "invalid parameter: timeperiod = 1 (must be >= 2 for TEMA)"},
      {[&] { return tema(Series(87, 1.0), 30); }, "input data too short: need at least 88 elements, got 87"},
      {[&] { return t3(two, 1, 0.7); }, "invalid parameter: timeperiod = 1 (must be >= 2 for T3)"},
      {[&] { return t3(Series(24, 1.0), 5, 0.7); }, "input data too short: need at least 25 elements, got 24"},
      {[&] { return kama(two, 1); }, "invalid parameter: timeperiod = 1 (must be >= 2)"},
      {[&] { return kama(Series(10, 1.0), 10); }, "input data too short: need at least 11 elements, got 10"},
      {[&] { return linearreg_slope(two, 1); }, "invalid parameter: timeperiod = 1 (must be >= 2)"},
      {[&] { return linearreg_slope(Series(19, 1.0), 20); }, "input data too short: need at least 20 elements, got 19"},
      {[&] { return rsi(Series(14, 1.0), 14); }, "input data too short: need at least 15 elements, got 14"},
      {[&] { return rsi(two, 1); }, "invalid parameter: timeperiod = 1 (must be >= 2)"},
      {[&] { return correl(two, two, 0); }, "invalid parameter: timeperiod = 0 (must be >= 1)"},
      {[&] { return correl(two, Series{1.0}, 1); }, "input length mismatch: expected 2, got 1"},
      {[&] { return correl(two, two, 3); }, "input data too short: need at least 3 elements, got 2"},
      {[&] { return pick(bbands(two, 0, 2, 2), [](const Bands& b) { return b.middle; }); },
       "invalid parameter: timeperiod = 0 (must be >= 1)"},
      {[&] { return pick(mama(Series(32, 1.0), 2.0, 3.0), [](const MamaLines& l) { return l.mama; }); },
       "input data too short: need at least 33 elements, got 32"},
      {[&] { return pick(mama(many, 0.0, 0.05), [](const MamaLines& l) { return l.mama; }); },
       "invalid parameter: fastlimit = 0 (must be in (0, 1])"},
      {[&] { return pick(mama(many, 0.5, 0.5), [](const MamaLines& l) { return l.mama; }); },
       "invalid parameter: slowlimit = 0.5 (must be in (0, fastlimit))"},
      {[&] { return tema(two, std::numeric_limits<std::size_t>::max()); },
       "input data too short: need at least 18446744073709551615 elements, got 2"},
  };
  for (const auto& c : cases) {
    auto r = c.run();
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().text(), c.text);
    // is_too_short must be true for exactly the length errors and false for every parameter error.
    EXPECT_EQ(r.error().is_too_short(), c.text.starts_with("input data too short"));
  }
}

TEST(TaKernels, PeriodOneAveragesReturnTheSeries) {
  const Series x = {3.0, -1.5, 1e-20, 7.25};  // (1e-20 - (-1.5)) + (-1.5) would round to 0
  // EXPECT_EQ on vectors compares with ==, so the 1e-20 row must come back exactly and not be
  // rebuilt from a running sum.
  EXPECT_EQ(*sma(x, 1), x);
  EXPECT_EQ(*ema(x, 1, ema_factor(1)), x);
  EXPECT_EQ(*wma(x, 1), x);
  EXPECT_EQ(*trima(x, 1), x);
  // An empty series with period 1 gives an empty result, not an error.
  EXPECT_EQ(*trima(Series{}, 1), Series{});
  EXPECT_EQ(bbands(x, 1, 2.0, 2.0)->upper, x);
}

TEST(TaKernels, NanStaysInTheRunningState) {
  Series x(12);
  // The values are 1 + i*i mod 7. For example, i = 3 gives 9 mod 7 = 2, so x[3] = 3.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 1.0 + static_cast<double>(i * i % 7);
  x[4] = std::nan("");
  const Series many(40, 2.0);
  for (const Series& out : {*sma(x, 3), *ema(x, 3, 0.5), *wma(x, 3), *trima(x, 3), *dema(x, 2), *kama(x, 2),
                            *rsi(x, 2), *correl(x, x, 3), *linearreg_slope(x, 3), bbands(x, 3, 2.0, 2.0)->upper}) {
    // Row 3 comes before the NaN and must be a number for every kernel.
    EXPECT_FALSE(std::isnan(out[3]));
    // Every later row stays NaN, even once row 4 has left a window of 3. A NaN taken into running
    // state must not be subtracted back out.
    for (std::size_t i = 4; i < x.size(); ++i) EXPECT_TRUE(std::isnan(out[i])) << i;
  }
}

TEST(TaKernels, FlatWindowsGiveZeroSpreadAndZeroCorrelation) {
  const Series flat(10, 3.0);
  const Series t = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const Bands b = *bbands(flat, 4, 2.0, 2.0);
  // A flat window has zero deviation, so both bands collapse onto the value 3.0.
  EXPECT_EQ(b.upper[9], 3.0);
  EXPECT_EQ(b.lower[9], 3.0);
  // Correlation with a flat series is expected to be 0, not the NaN that 0/0 would give.
  EXPECT_EQ((*correl(flat, t, 4))[9], 0.0);
  EXPECT_EQ((*linearreg_slope(flat, 4))[9], 0.0);
  EXPECT_EQ((*linearreg_slope(t, 4))[9], 1.0);
  // RSI of a flat series is expected to be 0.
  EXPECT_EQ((*rsi(flat, 3))[9], 0.0);
}

namespace {

// The Aroon extremes as a tracker finds them, row by row: a new row takes over an extreme it equals or
// beats; an extreme that leaves the window is searched for afresh from the window's first row; a
// comparison with NaN is false. O(n period) at worst, kept here as the definition.
std::vector<std::pair<std::size_t, std::size_t>> tracked_rows(const Series& high, const Series& low, std::size_t period) {
  std::vector<std::pair<std::size_t, std::size_t>> rows;
  std::size_t hi = 0, lo = 0;
  double highest = 0.0, lowest = 0.0;
  // The first row reported is period, and each window first..i spans period + 1 rows.
  for (std::size_t i = period; i < high.size(); ++i) {
    const std::size_t first = i - period;
    // The extreme is searched for afresh on the first row, or when the held extreme has left the
    // window. The >= makes a later equal value take over, so among ties the latest row wins.
    if (i == period || hi < first) {
      // If high[first] is NaN, every later comparison with it is false. The row of that NaN stays
      // the extreme until it leaves the window.
      hi = first, highest = high[first];
      for (std::size_t j = first + 1; j <= i; ++j)
        if (high[j] >= highest) hi = j, highest = high[j];
    } else if (high[i] >= highest) {
      hi = i, highest = high[i];
    }
    if (i == period || lo < first) {
      lo = first, lowest = low[first];
      for (std::size_t j = first + 1; j <= i; ++j)
        if (low[j] <= lowest) lo = j, lowest = low[j];
    } else if (low[i] <= lowest) {
      lo = i, lowest = low[i];
    }
    rows.emplace_back(hi, lo);
  }
  return rows;
}

}  // namespace

TEST(TaKernels, AroonRowsAreTheTrackersOnGapsTiesAndInfinities) {
  // Coarse values (many ties, signed zeros), NaN from sparse to dense and in runs longer than the
  // window, infinities of both signs.
  std::uint64_t state = 7;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Only the top 31 bits of the state are used for each draw.
    return static_cast<std::uint32_t>(state >> 33);
  };
  auto value = [&](unsigned nan_per_16) -> double {
    const std::uint32_t r = next();
    // A row is NaN when r % 16 falls below nan_per_16, so the NaN share runs from none up to 15
    // rows in 16.
    if (r % 16 < nan_per_16) return std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // About one non-NaN draw in 97 is an infinity, with its sign taken from one bit of r.
    if (r % 97 == 0) return (r & 64) != 0 ? inf : -inf;
    // The values are whole numbers from -3 to 3, which makes ties frequent within any window.
    const double v = static_cast<double>(static_cast<int>((r >> 8) % 7) - 3);
    return v == 0.0 && (r & 128) != 0 ? -0.0 : v;
  };
  for (unsigned nan_per_16 : {0u, 1u, 4u, 10u, 15u}) {
    for (std::size_t period : {2, 3, 5, 8, 13}) {
      Series high(300), low(300);
      for (std::size_t i = 0; i < high.size(); ++i) {
        high[i] = value(nan_per_16);
        low[i] = value(nan_per_16);
      }
      // The gap is 20 rows, longer than the largest period tried (13), so the high extreme must be
      // found again after it.
      for (std::size_t i = 150; i < 170; ++i) high[i] = std::nan("");  // a gap longer than the window
      std::vector<std::pair<std::size_t, std::size_t>> got;
      // The callback receives the row and the two extreme rows. The row is dropped, and only the
      // order and content of the calls are compared.
      aroon_extreme_rows(high, low, period, [&](std::size_t, std::size_t hi, std::size_t lo) { got.emplace_back(hi, lo); });
      EXPECT_EQ(got, tracked_rows(high, low, period)) << "NaN share " << nan_per_16 << "/16, period " << period;
    }
  }
}

TEST(TaKernels, TrueRangeTakesTheLargerLikeTheCLibrary) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  // -nan is a NaN with its sign bit set, so NaN signs are covered as well.
  const double values[] = {0.0, -0.0, 1.5, -1.5, inf, -inf, nan, -nan};
  for (double x : values) {
    for (double y : values) {
      // Through volatile, so that the library computes fmax at run time: the compiler's own folding
      // of fmax(0.0, -0.0) gives the other zero.
      volatile double vx = x, vy = y;
      const double want = std::fmax(vx, vy), got = larger_not_nan(x, y);
      // The results are compared as bit patterns, so larger_not_nan must match fmax in the sign of
      // zero and in which NaN it returns.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << x << ", " << y;
    }
  }
}
