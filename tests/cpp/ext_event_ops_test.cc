// The EV operators through compiled expressions, the overlap limiter, and the span scans against plain rescans.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>

#include "common/fault.h"
#include "ext/event_kernels.h"
#include "ext_test_support.h"

namespace lirn::testing {
namespace {

// One compiled expression, the series it reads, and the value expected at each row of the result.
struct EventCase {
  std::string text;
  std::vector<double> x;
  std::vector<double> y;  // empty: y is x
  std::vector<double> want;
};

// Builds one instrument from a case. The days are 0..n-1, there is one row per element of x, and y
// falls back to x. The extra field "nan" is all NaN, so cases can pass `$nan` where an operator
// expects a number.
FactorData fixture(const EventCase& c) {
  std::vector<double> y = c.y.empty() ? c.x : c.y;
  std::vector<std::int64_t> days;
  for (std::size_t i = 0; i < c.x.size(); ++i) days.push_back(static_cast<std::int64_t>(i));
  return instrument(days, {{"x", c.x}, {"y", y}, {"nan", std::vector<double>(c.x.size(), NaN)}});
}

// The expected rows are worked by hand. In EVChangeRate($x, 1, 0.05, 0) over {100, 106, 100, 0,
// 5}, row 1 moves +6% and gives 1, row 2 moves about -5.7% and gives -1, row 3 falls to 0 and
// gives -1, and row 4 starts from 0 and gives NaN.
TEST(EventOps, SignalsOfHandWorkedSeries) {
  const std::vector<double> up5 = {1, 2, 3, 4, 5};
  std::vector<double> ramp_gap;
  // The ramp is 0..13 with a NaN at row 7. Every 5-row window that holds row 7 (rows 7 to 11) is
  // NaN, and the last argument then shows the overlap limiter cutting rows 6, 12 and 13.
  for (int i = 0; i < 14; ++i) ramp_gap.push_back(i == 7 ? NaN : i);
  const EventCase cases[] = {
      {"EVTurningPoint($x, 0)", {3, 1, 2, 4, 3}, {}, {NaN, NaN, 1, 0, -1}},
      {"EVTurningPoint($x, 1)", {5, 4, 5, 4, 5, 4, 5}, {}, {NaN, NaN, 1, -1, 1, -1, 1}},
      {"EVTurningPoint($x, 0)", {1, NaN, 2, 1, 3}, {}, {NaN, NaN, NaN, NaN, 1}},
      {"EVQuantileBreak($x, 4, 0.75, 0)", {1, 2, 3, 4}, {}, {NaN, NaN, NaN, 1}},
      {"EVQuantileBreak($x, 4, 0.75, 0)", {4, 3, 2, 1}, {}, {NaN, NaN, NaN, -1}},
      {"EVQuantileBreak($x, 2, 1, 0)", {1, 2, 3, 1}, {}, {NaN, 0, 0, 0}},
      {"EVQuantileBreak($x, 1, 0.8, 0)", {1, 5, 2}, {}, {0, 0, 0}},
      {"EVQuantileBreak($x, 0, 0.8, 0)", {1, 5, 2}, {}, {NaN, NaN, NaN}},
      {"EVQuantileBreak($x, 1e12, 0.8, 0)", {1, 5, 2}, {}, {NaN, NaN, NaN}},
      {"EVQuantileBreak($x, 5, 0.8, 0)", ramp_gap, {}, {NaN, NaN, NaN, NaN, 1, 1, 1, NaN, NaN, NaN, NaN, NaN, 1, 1}},
      {"EVQuantileBreak($x, 5, 0.8, 2)", ramp_gap, {}, {NaN, NaN, NaN, NaN, 1, 1, 0, NaN, NaN, NaN, NaN, NaN, 0, 0}},
      {"EVChangeRate($x, 1, 0.05, 0)", {100, 106, 100, 0, 5}, {}, {NaN, 1, -1, -1, NaN}},
      {"EVChangeRate($x, 2, 0.05, 0)", {-100, 1, -90, NaN, -100}, {}, {NaN, NaN, 1, NaN, -1}},
      {"EVChangeRate($x, 0, 0.05, 0)", {100, 106}, {}, {NaN, NaN}},
      {"EVVolFilter($x, $y, 0, 0)", {1, -1, 1, NaN, 1}, {0, 5, NaN, 1, -0.0}, {1, -1, NaN, NaN, 1}},
      {"EVVolFilter($x, $y, 2, 0)", {1, -1, 1, NaN, 1}, {0, 5, NaN, 1, 2}, {0, -1, NaN, NaN, 1}},
      {"EVVolFilter($x, $y, 0, 1)", {1, 1, 0.5, 0.5}, {1, 1, 1, 1}, {1, 0, 0.5, 0}},
      // Equal at i-1: the upward test first, then the downward one.
      {"EVCrossMA($x, $y, 0)", {1, 2, 3, 2, 1}, {2, 2, 2, 2, 2}, {NaN, 0, 1, 0, -1}},
      {"EVCrossPair($x, $y, 0)", {1, 3, NaN, 3, 1}, {2, 2, 2, 2, 2}, {NaN, 1, NaN, NaN, -1}},
      {"EVCrossPair($x, $y, 1)", {1, 3, 1, 3, 1, 3}, {2, 2, 2, 2, 2, 2}, {NaN, 1, -1, 1, -1, 1}},
      {"EVTrend($x, 2, 0)", {1, 2, 3, 3, 2, 1}, {}, {NaN, NaN, 1, 0, 0, -1}},
      {"EVTrend($x, 2, 0)", {1, 2, NaN, 4, 5, 6, 5}, {}, {NaN, NaN, NaN, NaN, NaN, 1, 0}},
      // The scan stops at the deciding step: a NaN after it is not seen.
      {"EVTrend($x, 3, 0)", {1, 2, 1, NaN}, {}, {NaN, NaN, NaN, 0}},
      {"EVTrend($x, 2, 0)", {1, 1, NaN}, {}, {NaN, NaN, 0}},
      {"EVTrend($x, 0, 0)", {1, 2, 3}, {}, {NaN, NaN, NaN}},
      {"EVTrend($x, 1, 2.9)", up5, {}, {NaN, 1, 1, 0, 0}},
      {"EVTrend($x, 1, -3)", up5, {}, {NaN, 1, 1, 1, 1}},
      {"EVLongCross($x, $y, 2)", {1, 1, 1, 3}, {2, 2, 2, 2}, {NaN, NaN, 0, 1}},
      {"EVLongCross($x, $y, 0)", {1, 1, 1, 3}, {2, 2, 2, 2}, {NaN, NaN, NaN, NaN}},
      {"EVLongCross($x, $y, 2)", {NaN, 1, 3}, {2, 2, 2}, {NaN, NaN, NaN}},
      {"EVLongCross($x, $y, 2)", {3, NaN, 1}, {2, 2, 2}, {NaN, NaN, 0}},
      {"EVLongCross($x, $y, 2)", {3, NaN, NaN}, {2, 2, 2}, {NaN, NaN, NaN}},
      {"EVCross($x, $y)", {1, 3, 3, 1, 4}, {2, 2, 2, 2, 2}, {NaN, 1, 0, 0, 1}},
      {"EVLast($x, 2, 1)", {1, 1, 0, 1, 1}, {}, {NaN, NaN, 1, 0, 0}},
      {"EVLast($x, 0, 0)", {1, 0, NaN, -0.0, 2}, {}, {1, 0, NaN, 0, 1}},
      {"EVEvery($x, 3)", {1, 1, 1, 0, 1, 1, 1}, {}, {NaN, NaN, 1, 0, 0, 0, 1}},
      {"EVEvery($x, 2)", {0, NaN}, {}, {NaN, 0}},
      {"EVEvery($x, 2)", {NaN, 0}, {}, {NaN, NaN}},
      {"EVEvery($x, 0)", {1, 1}, {}, {NaN, NaN}},
      {"EVExist($x, 2)", {NaN, NaN, 0, 1, NaN}, {}, {NaN, NaN, 0, 1, 1}},
      {"EVExist($x, 100)", {1, 1}, {}, {NaN, NaN}},
      {"EVFilter($x, 2)", {1, 1, 1, 1, 0, 1}, {}, {1, 0, 0, 1, 0, 0}},
      {"EVFilter($x, 0)", {1, 1, NaN, -0.0, 1}, {}, {1, 1, NaN, 0, 1}},
      {"EVFilter($x, 100)", {1, 1, 0, 1}, {}, {1, 0, 0, 0}},
      {"EVValueWhen($x, $y)", {0, 1, 0, NaN, 1}, {10, 20, 30, 40, 50}, {NaN, 20, 20, 20, 50}},
      {"EVValueWhen($x, $y)", {1, 0, 1}, {NaN, 2, 3}, {NaN, NaN, 3}},
      {"EVBetween($x, 1, 3)", {0, 1, 2, 3, 4, NaN}, {}, {0, 1, 1, 1, 0, NaN}},
      {"EVBetween($x, 3, 1)", {0, 1, 2, 3, 4, NaN}, {}, {0, 0, 0, 0, 0, NaN}},
      {"EVBetween($x, $nan, 3)", {1, 2}, {}, {NaN, NaN}},
      // Arguments beyond the last are ignored; a qualified name works.
      {"Pkg.EVCross($x, $y, 99)", {1, 3}, {2, 2}, {NaN, 1}},
  };
  // Each case gets its own fixture. Its text is passed as the failure label.
  for (const EventCase& c : cases) expect_values(run(c.text, fixture(c)), c.want, c.text);
}

// Some calls lack arguments and fail as index panics. Bad values fail as argument errors, named by
// the operator or by its `.max_overlap` label.
TEST(EventOps, ErrorsNameTheOperatorOrTheOverlapLabel) {
  const std::pair<std::string, std::string> cases[] = {
      {"EVTurningPoint($x)",
       "evaluation error: operator 'evturningpoint' panicked: index out of bounds: the len is 1 but the index is 1"},
      {"EVVolFilter($x)",
       "evaluation error: operator 'evvolfilter' panicked: index out of bounds: the len is 1 but the index is 1"},
      {"EVQuantileBreak($x, 5, 0.4, 0)", "argument error in EVQuantileBreak: q must be in [0.5, 1.0], got 0.4"},
      {"EVQuantileBreak($x, 5, $nan, 0)", "argument error in EVQuantileBreak: q must be in [0.5, 1.0], got NaN"},
      // An earlier read wins over the range check.
      {"EVQuantileBreak($x, -1, 0.4, 0)",
       "argument error in operator: window must be a finite non-negative number, got -1"},
      {"EVQuantileBreak($x, 5, 0.4, $nan)",
       "argument error in EVQuantileBreak.max_overlap: EVQuantileBreak.max_overlap must be a finite integer, got NaN"},
      {"EVChangeRate($x, 1, 0, 0)", "argument error in EVChangeRate: threshold must be a positive number, got 0"},
      {"EVChangeRate($x, 1, -0.5, 0)", "argument error in EVChangeRate: threshold must be a positive number, got -0.5"},
      {"EVVolFilter($x, $x, -1, 0)", "argument error in EVVolFilter: vol_threshold must be finite and >= 0, got -1"},
      {"EVTrend($x, 2, $nan)", "argument error in EVTrend.max_overlap: EVTrend.max_overlap must be a finite integer, got NaN"},
      {"EVCrossMA($x, $y, 1/0)", "argument error in EVCrossMA.max_overlap: EVCrossMA.max_overlap must be a finite integer, got inf"},
      {"EVLast($x, 1, 2)", "argument error in EVLast: require n1 >= n2, got n1=1, n2=2"},
      {"EVEvery($x, -2)", "argument error in operator: window must be a finite non-negative number, got -2"},
      {"EVBetween($x, 1)", "evaluation error: operator 'evbetween' panicked: index out of bounds: the len is 2 but the index is 2"},
  };
  // All cases share one three-row series. Only the error text is compared, so no expected values
  // are given.
  const FactorData data = fixture({"", {1, 2, 3}, {}, {}});
  for (const auto& [text, want] : cases) EXPECT_EQ(run(text, data).error, want) << text;
}

// The expectations pin down the run rule. A run goes on while each nonzero value equals the run's
// value: zeros and NaN neither end it nor count toward the limit. Within a run only the first
// `limit` signals survive, and a limit of zero or below keeps them all. In {0.5, 0.5, 2, 0.5} with
// limit 1, the value 2 starts a new run, and the last 0.5 starts another.
TEST(EventKernels, OverlapLimitKeepsTheFirstSignalsOfEachRun) {
  struct Case {
    std::vector<double> signal;
    std::int64_t limit;
    std::vector<double> want;
  };
  const Case cases[] = {
      {{1, 1, 1, -1, -1, 1}, 1, {1, 0, 0, -1, 0, 1}},
      {{1, 1, 1, -1, -1, 1}, 0, {1, 1, 1, -1, -1, 1}},
      {{1, 1, 1, -1, -1, 1}, -3, {1, 1, 1, -1, -1, 1}},
      {{1, 1, 0, 1, -1, -1, -1, NaN, -1}, 2, {1, 1, 0, 0, -1, -1, 0, NaN, 0}},
      {{0.5, 0.5, 2, 0.5}, 1, {0.5, 0, 2, 0.5}},
  };
  for (const Case& c : cases) {
    // The copy matters because limit_overlap rewrites the vector in place.
    std::vector<double> got = c.signal;
    event::limit_overlap(got, c.limit);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(same(got[i], c.want[i])) << c.limit << " row " << i;
  }
}

// The kernels are called directly. Reading past the shorter series raises InternalFault, which is
// the same fault behind the "index out of bounds" texts seen in the expression errors.
TEST(EventKernels, ShorterSecondSeriesIsAnIndexFault) {
  const std::vector<double> three = {1, 2, 3}, two = {1, 2};
  EXPECT_THROW(event::vol_filtered(three, two, 0), InternalFault);
  EXPECT_THROW(event::crossings(three, two, true), InternalFault);
  EXPECT_THROW(event::long_crosses(three, two, 1), InternalFault);
  EXPECT_THROW(event::between(three, three, two), InternalFault);
  // value_when reads data only at true rows.
  EXPECT_NO_THROW(event::value_when(std::vector<double>{1, 1, 0}, two));
  // Row 2 is true here, so data[2] is read, which is past the end of `two`.
  EXPECT_THROW(event::value_when(std::vector<double>{0, 0, 1}, two), InternalFault);
}

// Plain rescans of every row, as the signals are defined, against the one-pass kernels.
std::vector<double> rescan_trend(const std::vector<double>& x, std::size_t n) {
  // Rows before n stay NaN. With n = 0 the loop guard leaves the whole result NaN.
  std::vector<double> out(x.size(), NaN);
  for (std::size_t i = n; n > 0 && i < x.size(); ++i) {
    bool rising = true, falling = true;
    double r = NaN;
    bool decided = false;
    // The n steps compare x[k] with x[k-1], so the scan reaches back to x[i-n]. The loop ends at
    // the first step that rules out both directions.
    for (std::size_t k = i - n + 1; k <= i && !decided; ++k) {
      if (std::isnan(x[k]) || std::isnan(x[k - 1])) {
        r = NaN, decided = true;
        break;
      }
      rising = rising && x[k] > x[k - 1];
      falling = falling && x[k] < x[k - 1];
      // Once a step is neither rising nor falling, the result is fixed at 0. Later NaNs in the
      // window are never looked at. For {1, 2, 1, NaN} with n = 3, row 3 stops at the step from 2
      // down to 1 and yields 0.
      if (!rising && !falling) r = 0, decided = true;
    }
    // A window that was never decided is strictly monotone throughout. For {1, 2, 3} with n = 2,
    // row 2 gives 1.
    out[i] = decided ? r : (rising ? 1 : -1);
  }
  return out;
}

// Row j gives 1 only if x stays strictly below y on each of the n rows before j and x[j] > y[j].
// Any row with x >= y gives 0.
std::vector<double> rescan_long_cross(const std::vector<double>& x, const std::vector<double>& y, std::size_t n) {
  std::vector<double> out(x.size(), NaN);
  for (std::size_t j = n; n > 0 && j < x.size(); ++j) {
    bool nan = false, stopped = false;
    for (std::size_t k = j - n; k < j; ++k) {
      // NaN is checked before the stop test on each row, but rows after a stop are never reached.
      // For x = {3, NaN, 1} and y = 2 with n = 2, row 2 stops at row 0 and gives 0 despite the
      // NaN.
      if (std::isnan(x[k]) || std::isnan(y[k])) { nan = true; break; }
      if (x[k] >= y[k]) { stopped = true; break; }
    }
    // A NaN at row j itself overrides both a stop and a clean run.
    if (nan || std::isnan(x[j]) || std::isnan(y[j])) continue;
    out[j] = !stopped && x[j] > y[j] ? 1 : 0;
  }
  return out;
}

// Row i gives 1 when every row from i-n1 to i-n2 is nonzero. The first NaN or zero met in order
// decides instead. The loop needs n2 <= n1, and since i >= n1 the lower bound cannot wrap.
std::vector<double> rescan_last(const std::vector<double>& c, std::size_t n1, std::size_t n2) {
  std::vector<double> out(c.size(), NaN);
  for (std::size_t i = n1; i < c.size(); ++i) {
    double r = 1;
    for (std::size_t k = i - n1; k <= i - n2; ++k) {
      if (std::isnan(c[k])) { r = NaN; break; }
      if (c[k] == 0) { r = 0; break; }
    }
    out[i] = r;
  }
  return out;
}

// Gives 1 if any non-NaN, nonzero value lies in the last n rows, NaN if all n rows are NaN, and 0
// otherwise. For {NaN, NaN, 0, 1, NaN} with n = 2, row 2 gives 0 and row 4 gives 1. The `n > 0`
// check keeps the wrapped n - 1 from mattering when n is 0.
std::vector<double> rescan_exist(const std::vector<double>& c, std::size_t n) {
  std::vector<double> out(c.size(), NaN);
  for (std::size_t i = n - 1; n > 0 && i < c.size(); ++i) {
    bool any_true = false, all_nan = true;
    for (std::size_t k = i + 1 - n; k <= i; ++k) {
      if (std::isnan(c[k])) continue;
      all_nan = false;
      if (c[k] != 0) { any_true = true; break; }
    }
    out[i] = any_true ? 1 : (all_nan ? NaN : 0);
  }
  return out;
}

std::vector<double> rescan_quantile_break(const std::vector<double>& x, std::size_t w, double q) {
  std::vector<double> out(x.size(), NaN);
  // The band interpolates linearly between neighbouring order statistics at position (len-1)*p.
  // For sorted {1, 2, 3, 4} and p = 0.75, the position is 2.25, so the band is 3 + (4 - 3) * 0.25
  // = 3.25, and a last value of 4 breaks upward.
  auto band = [&](const std::vector<double>& v, double p) {
    const double pos = static_cast<double>(v.size() - 1) * p;
    const auto lo = static_cast<std::size_t>(std::floor(pos)), hi = static_cast<std::size_t>(std::ceil(pos));
    return lo == hi ? v[lo] : v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
  };
  for (std::size_t i = w - 1; w > 0 && i < x.size(); ++i) {
    // The window is copied because it is sorted next.
    std::vector<double> v(x.begin() + static_cast<std::ptrdiff_t>(i + 1 - w), x.begin() + static_cast<std::ptrdiff_t>(i + 1));
    if (std::any_of(v.begin(), v.end(), [](double e) { return std::isnan(e); })) continue;
    std::sort(v.begin(), v.end());
    // With q = 1 the upper band is the window maximum and the lower band is the minimum. Neither
    // strict comparison can hold, so every row gives 0.
    out[i] = x[i] > band(v, q) ? 1 : (x[i] < band(v, 1.0 - q) ? -1 : 0);
  }
  return out;
}

void expect_same(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
  // ASSERT ends this helper on a size mismatch before the loop could index past `want`.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(same(got[i], want[i])) << what << " row " << i;
}

TEST(EventKernels, OnePassScansEqualPlainRescans) {
  // The fixed seed makes every round repeat exactly.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(0, 9);
  auto draw = [&](std::size_t len) {
    std::vector<double> v(len);
    for (double& e : v) {
      const int p = pick(rng);
      // p % 4 maps 3..9 onto 3, 0, 1, 2, 3, 0, 1. Together with p = 1 and p = 2, about four values
      // in ten are zero.
      e = p == 0 ? NaN : (p <= 2 ? 0.0 : static_cast<double>(p % 4));  // NaN, zeros, many ties
    }
    return v;
  };
  for (int round = 0; round < 200; ++round) {
    const std::size_t len = 1 + rng() % 40;
    const auto x = draw(len), y = draw(len);
    // The list includes 0 and sizes up to 45, which is longer than any series of at most 40. Empty
    // windows and windows that never fill are therefore covered.
    for (std::int32_t n : {0, 1, 2, 3, 5, 39, 45}) {
      const auto un = static_cast<std::size_t>(n);
      const std::string what = "round " + std::to_string(round) + " n " + std::to_string(n);
      expect_same(event::trends(x, n), rescan_trend(x, un), "trend " + what);
      expect_same(event::long_crosses(x, y, n), rescan_long_cross(x, y, un), "long cross " + what);
      expect_same(event::held_once(x, n), rescan_exist(x, un), "exist " + what);
      for (double q : {0.5, 0.7, 0.95, 1.0}) {
        expect_same(event::quantile_breaks(x, n, q), rescan_quantile_break(x, un, q), "quantile " + what);
      }
      // EVEvery over n rows is the held check on rows i-n+1..i, which is rescan_last with n1 = n-1
      // and n2 = 0. At n = 0 every row is NaN.
      expect_same(event::held_every(x, n), n == 0 ? std::vector<double>(len, NaN) : rescan_last(x, un - 1, 0),
                  "every " + what);
      // Keeping n2 <= n holds to rescan_last's precondition, and n2 stays at 3 or below.
      for (std::int32_t n2 = 0; n2 <= n && n2 < 4; ++n2) {
        expect_same(event::held_between(x, n, n2), rescan_last(x, un, static_cast<std::size_t>(n2)), "last " + what);
      }
    }
  }
  // Long windows take the other order-statistic structure of the rolling quantile.
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> walk(6000);
  // Rounding to tenths leaves many ties. The NaN at row 3000 blanks rows 3000 through 4499 of a
  // 1500-row window.
  for (std::size_t i = 0; i < walk.size(); ++i) walk[i] = i == 3000 ? NaN : std::round(10 * noise(rng)) / 10;
  expect_same(event::quantile_breaks(walk, 1500, 0.8), rescan_quantile_break(walk, 1500, 0.8), "long quantile window");
}

}  // namespace
}  // namespace lirn::testing
