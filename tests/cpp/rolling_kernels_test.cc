// Rolling kernels on hand-worked series: documented values, faults, infinities, and where they differ from pandas.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/fault.h"
#include "kernels/rolling.h"
#include "kernels/shift.h"
#include "rolling_test_support.h"

using namespace lirn;
using namespace lirn::testing;
using V = std::vector<double>;

namespace {

// One named expectation. got is computed when the case list is built, so a kernel that throws
// fails the whole test, not just its case.
struct Case {
  std::string name;
  V got;
  V expected;
};

// Comparison goes through same_series, and the case name is streamed on a mismatch.
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_TRUE(same_series(c.got, c.expected)) << c.name;
}

}  // namespace

// The window is the number of rows, and a missing row still gets a result. In "sum w2 skips NaN",
// rows 0–1 hold {1, NaN}, which sums to 1. Argmax and argmin give the 1-based place counted from
// the window's oldest row, with ties going to the earliest: for {1, 3, 3, 2} with window 3, the
// last window {3, 3, 2} gives 1. Rank is the average rank divided by the count: 2 among {1, 2, 2}
// has rank 2.5, and 2.5/3 ≈ 0.8333. Quantiles interpolate linearly: for five values and q = 0.3,
// position 0.3*4 = 1.2 gives 2.2.
TEST(RollingKernels, DocumentedValues) {
  expect_cases({
      {"sum w2 skips NaN", rolling_sum_mean(V{1, NaN, 3}, 2, false), {1, 1, 3}},
      {"sum all missing", rolling_sum_mean(V{NaN, NaN}, 2, false), {NaN, NaN}},
      {"sum expanding", rolling_sum_mean(V{1, NaN, 3}, 0, false), {1, 1, 4}},
      {"mean w2", rolling_sum_mean(V{1, NaN, 3, 5}, 2, true), {1, 1, 3, 4}},
      {"var w2 closed form", rolling_var_std(V{1, 3, NaN, 4}, 2, false), {NaN, 2, NaN, NaN}},
      {"var constant run", rolling_var_std(V{5, 5, 5, 5}, 3, false), {NaN, 0, 0, 0}},
      {"std expanding", rolling_var_std(V{1, 2, 3}, 0, true), {NaN, 0.7071067811865476, 1}},
      {"var below noise floor", rolling_var_std(V{1e6, 1e6 + 1e-9, 1e6}, 3, false), {NaN, 0, 0}},
      {"var w1", rolling_var_std(V{1, 2, 3}, 1, false), {NaN, NaN, NaN}},
      {"max w2", rolling_max_min(V{3, NaN, 1, 2}, 2, true), {3, 3, 1, 2}},
      {"max expanding", rolling_max_min(V{3, NaN, 1, 2}, 0, true), {3, 3, 3, 3}},
      {"min expanding from NaN", rolling_max_min(V{NaN, 3, 1, 2}, 0, false), {NaN, 3, 1, 1}},
      {"argmax earliest tie", rolling_arg_extreme(V{1, 3, 3, 2}, 3, true), {1, 2, 2, 1}},
      {"argmax missing wins", rolling_arg_extreme(V{1, NaN, 2}, 3, true), {1, 2, 2}},
      {"argmax none valid", rolling_arg_extreme(V{NaN, NaN}, 3, true), {NaN, NaN}},
      {"argmin expanding", rolling_arg_extreme(V{2, 1, 1, 3}, 0, false), {1, 2, 2, 2}},
      {"argmax expanding missing first row", rolling_arg_extreme(V{NaN, 2, 5}, 0, true), {NaN, 1, 1}},
      {"rank expanding ties", rolling_rank(V{1, 2, 2, NaN}, 0), {1, 1, 0.8333333333333334, NaN}},
      {"rank w2", rolling_rank(V{3, 1, 2}, 2), {1, 0.5, 1}},
      {"rank two tied", rolling_rank(V{4, 4}, 2), {1, 0.75}},
      {"median expanding", rolling_quantile(V{4, 1, 3, 2}, 0, 0.5), {4, 2.5, 3, 2.5}},
      {"quantile 0 is running min", rolling_quantile(V{4, 1, 3, 2}, 0, 0.0), {4, 1, 1, 1}},
      {"quantile 1 w2", rolling_quantile(V{4, 1, NaN, 2}, 2, 1.0), {4, 4, 1, 2}},
      {"quantile interpolates", rolling_quantile(V{1, 2, 3, 4, 5}, 0, 0.3), {1, 1.3, 1.6, 1.9, 2.2}},
      {"corr expanding", rolling_corr(V{1, 2, 3}, V{2, 4, 7}, 0), {NaN, 1, 0.9933992677987828}},
      {"corr near constant", rolling_corr(V{1, 1.00001, 1.00002}, V{1, 2, 3}, 0), {NaN, NaN, NaN}},
      {"corr skips half-missing pairs", rolling_corr(V{1, NaN, 2, 3}, V{2, 9, NaN, 6}, 0), {NaN, NaN, NaN, 1}},
      {"var ddof 0", rolling_var_ddof(V{2, 4}, 0, 0), {0, 1}},
      {"var ddof 1", rolling_var_ddof(V{2, 4}, 0, 1), {NaN, 2}},
      {"var ddof w1", rolling_var_ddof(V{2, 4, NaN}, 1, 0), {0, 0, NaN}},
      {"var ddof negative window expands", rolling_var_ddof(V{2, 4, 6}, -3, 0), rolling_var_ddof(V{2, 4, 6}, 0, 0)},
      {"var ddof w2 slides", rolling_var_ddof(V{1, 3, 7, 7}, 2, 1), {NaN, 2, 8, 0}},
      {"count", rolling_count(V{NaN, NaN, 1}, 2), {0, 0, 1}},
      {"count expanding", rolling_count(V{NaN, 2, NaN, 1}, 0), {0, 1, 1, 2}},
      {"skew expanding", rolling_skew(V{1, 2, 3, 10}, 0), {NaN, NaN, 0, 1.7636326148038879}},
      {"skew constant", rolling_skew(V{4, 4, 4}, 0), {NaN, NaN, 0}},
      {"skew flat but unequal", rolling_skew(V{1, 1 + 1e-9, 1 + 2e-9}, 0), {NaN, NaN, NaN}},
      {"kurt constant", rolling_kurt(V{4, 4, 4, 4}, 0), {NaN, NaN, NaN, -3}},
      {"mad expanding", rolling_mad(V{1, 2, 3, 10}, 0), {0, 0.5, 0.6666666666666666, 3}},
      {"mad w2", rolling_mad(V{1, NaN, 5, 7}, 2), {0, 0, 0, 1}},
      {"slope expanding", rolling_slope(V{1, 3, 5}, 0), {NaN, 2, 2}},
      {"resi expanding", rolling_resi(V{1, 3, 5}, 0), {NaN, 0, 0}},
      {"rsquare expanding", rolling_rsquare(V{1, 3, 5}, 0), {NaN, 1, 1}},
      {"slope w3", rolling_slope(V{1, 3, 5, 4, NaN}, 3), {NaN, 2, 2, 0.5, -1}},
      {"resi w3 own missing", rolling_resi(V{1, 3, 5, NaN}, 3), {NaN, 0, 0, NaN}},
      {"rsquare w3 flat", rolling_rsquare(V{1, 1.00001, 1.00002}, 3), {NaN, NaN, NaN}},
      {"wma w2", rolling_wma(V{2, 2}, 2), {2, 1}},
      {"wma w3 keeps places", rolling_wma(V{3, NaN, 6, 6}, 3), {3, 1, 7.0 / 4, 2.5}},
      {"ema span 3", ema(V{1, NaN, 3}, 3), {1, 1, 2.6}},
      {"ema span 0.5", ema(V{1, NaN, 3}, 0.5), {1, 1, 2.6}},
      {"ema expanding", ema(V{1, NaN, 3}, 0), {1, 0.25, 1.857142857142857}},
      {"ema leading NaN", ema(V{NaN, 4}, 3), {NaN, 4}},
      {"cov expanding", rolling_cov(V{1, 2, 3}, V{1, 2, 4}, 0), {NaN, 0.5, 1.5}},
      {"cov w2", rolling_cov(V{1, 2, 3}, V{1, 2, 4}, 2), {NaN, 0.5, 1}},
  });
  // Expanding R-squared has no flatness guard.
  const V r2 = rolling_rsquare(V{1, 1.00001, 1.00002}, 0);
  // The windowed "rsquare w3 flat" case gives NaN for these inputs, while the expanding form gives
  // roughly 1.
  EXPECT_TRUE(std::isnan(r2[0]));
  EXPECT_NEAR(r2[1], 1.0, 1e-4);
  EXPECT_NEAR(r2[2], 1.0, 1e-4);
}

// The deliberate differences from pandas' rolling(window): partial first windows instead of a warm-up,
// per-statistic minimum counts instead of min_periods, window 0 as expanding.
TEST(RollingKernels, PartialWindowsAndMinimumCounts) {
  // Each statistic has its own minimum count: one valid value for sum and mean, two for std, three
  // for skew, four for kurt. With mean at window 3, row 4's window covers rows 2–4, which are all
  // NaN, so the result is NaN.
  expect_cases({
      {"sum fills the warm-up", rolling_sum_mean(V{1, 2, 3, 4}, 3, false), {1, 3, 6, 9}},
      {"mean with one valid", rolling_sum_mean(V{NaN, 2, NaN, NaN, NaN}, 3, true), {NaN, 2, 2, 2, NaN}},
      {"std needs two", rolling_var_std(V{2, NaN, 4, NaN, NaN}, 3, true), {NaN, NaN, 1.4142135623730951, NaN, NaN}},
      {"max keeps window value on missing row", rolling_max_min(V{1, 5, NaN, NaN, 2}, 3, true), {1, 5, 5, 5, 2}},
      {"window longer than the series", rolling_sum_mean(V{1, 2, 3}, 10, false), {1, 3, 6}},
      {"skew needs three", rolling_skew(V{1, 2, NaN, 4}, 3), {NaN, NaN, NaN, NaN}},
      {"kurt needs four", rolling_kurt(V{1, 2, NaN, 4, 9}, 4), {NaN, NaN, NaN, NaN, NaN}},
  });
}

// Empty input returns empty output even with window -1 or span -1, which FaultTexts shows faulting
// on one row. Corr gets window 0 here because FaultTexts shows corr checking its window even when
// empty.
TEST(RollingKernels, EmptyInputs) {
  const V empty;
  expect_cases({
      {"sum", rolling_sum_mean(empty, -1, false), {}},
      {"var", rolling_var_std(empty, -1, true), {}},
      {"max", rolling_max_min(empty, -1, true), {}},
      {"argmax", rolling_arg_extreme(empty, -1, true), {}},
      {"rank", rolling_rank(empty, -1), {}},
      {"quantile", rolling_quantile(empty, -1, 0.5), {}},
      {"ddof", rolling_var_ddof(empty, -1, 1), {}},
      {"corr", rolling_corr(empty, empty, 0), {}},
      {"ema", ema(empty, -1), {}},
      {"skew", rolling_skew(empty, -1), {}},
      {"wma", rolling_wma(empty, -1), {}},
  });
}

// The cases fix the order of the checks. Quantile rejects q before the window. Corr and cov reject
// unequal lengths before the window. A NaN q or a NaN span faults like an out-of-range one.
TEST(RollingKernels, FaultTexts) {
  const V one{1.0};
  const V two{1.0, 2.0};
  const V empty;
  const struct {
    const char* name;
    std::function<void()> run;
    const char* text;
  } cases[] = {
      {"sum", [&] { rolling_sum_mean(one, -1, false); }, "window must be >= 0."},
      {"var", [&] { rolling_var_std(one, -2, false); }, "window must be >= 0."},
      {"max", [&] { rolling_max_min(one, -1, true); }, "window must be >= 0."},
      {"argmin", [&] { rolling_arg_extreme(one, -1, false); }, "window must be >= 0."},
      {"rank", [&] { rolling_rank(one, -1); }, "window must be >= 0."},
      {"count", [&] { rolling_count(one, -1); }, "window must be >= 0."},
      {"slope", [&] { rolling_slope(one, -1); }, "window must be >= 0."},
      {"quantile q first", [&] { rolling_quantile(one, -1, 1.5); }, "q must be in [0, 1]."},
      {"quantile q on empty", [&] { rolling_quantile(empty, 0, 1.5); }, "q must be in [0, 1]."},
      {"quantile q NaN", [&] { rolling_quantile(one, 0, NaN); }, "q must be in [0, 1]."},
      {"quantile window", [&] { rolling_quantile(one, -1, 0.5); }, "window must be >= 0."},
      {"corr length first", [&] { rolling_corr(one, two, -1); }, "x and y must have same length."},
      {"corr window on empty", [&] { rolling_corr(empty, empty, -1); }, "window must be >= 0."},
      {"cov length first", [&] { rolling_cov(two, one, -1); }, "x and y must have same length."},
      {"cov window on empty", [&] { rolling_cov(empty, empty, -1); }, "window must be >= 0."},
      {"ema negative span", [&] { ema(one, -0.5); }, "N must be >= 0."},
      {"ema NaN span", [&] { ema(one, NaN); }, "N must be >= 0."},
  };
  for (const auto& c : cases) {
    try {
      c.run();
      // This line is reached only when run returned normally. An exception of any other type is
      // not caught here.
      ADD_FAILURE() << c.name << ": no fault";
    } catch (const InternalFault& e) {
      EXPECT_STREQ(e.what(), c.text) << c.name;
    }
  }
}

// The output span must have the input's length and must not overlap it.
TEST(RollingKernels, OutputMustMatchAndNotOverlapInput) {
  V data{1, 2, 3, 4};
  V short_out(3);
  EXPECT_THROW(rolling_sum_mean(data, 2, false, short_out), InternalFault);
  // Both spans hold three rows and share data's rows 1 and 2. The lengths match, so only the
  // overlap can cause the fault.
  EXPECT_THROW(rolling_max_min(std::span<const double>(data).first(3), 2, true, std::span<double>(data).last(3)),
               InternalFault);
  V out(4);
  rolling_rank(data, 2, out);
  // On the rising series each newest value is its window's largest, so every rank is 1.
  EXPECT_TRUE(same_series(out, {1, 1, 1, 1}));
}

// An infinity stays out of the running state: while it is in the window the sum is that infinity
// (NaN with both signs) and the other statistics NaN; once it leaves the results are those of its
// finite neighbours again.
TEST(RollingKernels, InfinitiesLeaveRunningStateClean) {
  // tail is the window {2, 3, 4, 6} that kurt sees at its last row once the -Inf has left. In
  // "mean both signs" with window 3, rows 1 and 2 hold both infinities and give NaN. Row 3, {-Inf,
  // 1, 2}, gives -Inf. Row 4, {1, 2, 4}, gives 7/3.
  const V tail{2, 3, 4, 6};
  expect_cases({
      {"sum", rolling_sum_mean(V{1, Inf, 2, 3}, 2, false), {1, Inf, Inf, 5}},
      {"mean both signs", rolling_sum_mean(V{Inf, -Inf, 1, 2, 4}, 3, true), {Inf, NaN, NaN, -Inf, 7.0 / 3}},
      {"sum expanding keeps inf", rolling_sum_mean(V{1, -Inf, 2}, 0, false), {1, -Inf, -Inf}},
      {"sum only inf valid", rolling_sum_mean(V{NaN, Inf, NaN}, 2, true), {NaN, Inf, Inf}},
      {"var", rolling_var_std(V{1, Inf, 2, 3, 4}, 3, false), {NaN, NaN, NaN, NaN, 1}},
      {"var w2", rolling_var_std(V{1, Inf, 3, 5}, 2, false), {NaN, NaN, NaN, 2}},
      {"var expanding", rolling_var_std(V{1, 2, Inf, 3}, 0, false), {NaN, 0.5, NaN, NaN}},
      {"ddof", rolling_var_ddof(V{1, -Inf, 2, 4}, 2, 1), {NaN, NaN, NaN, 2}},
      {"corr", rolling_corr(V{1, Inf, 2, 3, 4}, V{1, 1, 2, 5, 6}, 2), {NaN, NaN, NaN, 1, 1}},
      {"cov", rolling_cov(V{1, 2, 3, 4}, V{1, Inf, 3, 5}, 2), {NaN, NaN, NaN, 1}},
      {"slope", rolling_slope(V{1, Inf, 3, 4, 5}, 3), {NaN, NaN, NaN, NaN, 1}},
      {"resi", rolling_resi(V{1, Inf, 3, 4, 5}, 3), {NaN, NaN, NaN, NaN, 0}},
      {"rsquare", rolling_rsquare(V{1, Inf, 3, 4, 5}, 3), {NaN, NaN, NaN, NaN, 1}},
      {"skew", rolling_skew(V{1, 2, Inf, 1, 2, 4}, 3), {NaN, NaN, NaN, NaN, NaN, rolling_skew(V{1, 2, 4}, 3)[2]}},
      {"kurt", rolling_kurt(V{-Inf, 2, 3, 4, 6}, 4), {NaN, NaN, NaN, NaN, rolling_kurt(tail, 4)[3]}},
      // Statistics without running sums take infinities as ordinary values.
      {"max", rolling_max_min(V{1, Inf, 2}, 2, true), {1, Inf, Inf}},
      {"min", rolling_max_min(V{1, -Inf, 2}, 2, false), {1, -Inf, -Inf}},
      {"rank", rolling_rank(V{Inf, 1, Inf}, 0), {1, 0.5, 0.8333333333333334}},
      {"median", rolling_quantile(V{-Inf, 1, Inf, 3}, 0, 0.5), {-Inf, NaN, 1, 2}},
      {"count", rolling_count(V{Inf, NaN, -Inf}, 0), {1, 1, 2}},
  });
}

TEST(RollingKernels, SignedZeros) {
  // -0.0 and 0.0 compare equal, so these cases show which of two equal zeros a kernel returns or
  // how it ranks them. In "argmax of zeros", each two-row window has equal values, so the earliest
  // place, 1, wins.
  expect_cases({
      {"max keeps the earliest of equal zeros", rolling_max_min(V{-0.0, 0.0}, 2, true), {-0.0, -0.0}},
      {"expanding max likewise", rolling_max_min(V{-0.0, 0.0}, 0, true), {-0.0, -0.0}},
      {"zeros tie in rank", rolling_rank(V{0.0, -0.0}, 0), {1, 0.75}},
      {"argmax of zeros", rolling_arg_extreme(V{-0.0, 0.0, 0.0}, 2, true), {1, 1, 1}},
      // The newest zero sits in front of its group; a leaving zero takes the front one with it.
      {"median of one zero", rolling_quantile(V{-0.0, 0.0, 1.0, 1.0}, 3, 0.0), {-0.0, 0.0, 0.0, -0.0}},
  });
}

// A window left with one value has no slope, even when the sums keep rounding residues of values
// that have left.
TEST(RollingKernels, SlopeOfOneValueIsNaN) {
  // With window 2, row 1 holds 0.1 and 0.7. Rows 2 and 4 each hold one valid value, and row 5
  // holds none.
  const V v{0.1, 0.7, NaN, 0.3, NaN, NaN};
  for (const V& r : {rolling_slope(v, 2), rolling_resi(v, 2)}) {
    // show(r) prints the whole result series when the check fails.
    EXPECT_TRUE(std::isnan(r[2]) && std::isnan(r[4]) && std::isnan(r[5])) << show(r);
    EXPECT_FALSE(std::isnan(r[1]));
  }
}

// Short series are copied value by value, long ones in bulk: both keep every bit of the values they move
// (a NaN's payload, a zero's sign), for Ref and Delta alike.
TEST(RollingKernels, ShiftKeepsEveryBitOfShortAndLongSeries) {
  // Results are compared bit for bit below, so a NaN with these particular bits must come out
  // unchanged.
  const double payload_nan = std::bit_cast<double>(std::uint64_t{0x7ff8000000001234});
  // Each length runs both shift directions and both Ref and Delta.
  for (const std::size_t len : {std::size_t{7}, std::size_t{3000}}) {
    V values(len);
    // Rows 1, 6, 11 and so on hold the NaN, and rows 3, 8 and so on hold -0.0. The other rows hold
    // 0.25*i, so each row's value differs from its neighbours'.
    for (std::size_t i = 0; i < len; ++i) values[i] = i % 5 == 1 ? payload_nan : i % 5 == 3 ? -0.0 : 0.25 * double(i);
    for (const std::int32_t n : {2, -2}) {
      for (const bool delta : {false, true}) {
        V out(len);
        shift_rows(values, n, delta, out);
        for (std::size_t i = 0; i < len; ++i) {
          // Row i reads row i - n. For n = 2, rows 0 and 1 have no source and must be NaN. For n =
          // -2, the last two rows have none.
          const auto from = static_cast<std::int64_t>(i) - n;
          const bool inside = from >= 0 && from < static_cast<std::int64_t>(len);
          // In Delta mode the expected value comes from the same subtraction the kernel is checked
          // against, so a NaN produced by the arithmetic is compared with what this expression
          // yields.
          const double expected = !inside ? std::numeric_limits<double>::quiet_NaN()
                                  : delta ? values[i] - values[static_cast<std::size_t>(from)]
                                          : values[static_cast<std::size_t>(from)];
          // The raw bits are compared because NaN never equals itself and -0.0 equals 0.0. A value
          // comparison could hide a lost payload or sign.
          ASSERT_EQ(std::bit_cast<std::uint64_t>(out[i]), std::bit_cast<std::uint64_t>(expected))
              << "len " << len << " n " << n << " delta " << delta << " row " << i;
        }
      }
    }
  }
}
