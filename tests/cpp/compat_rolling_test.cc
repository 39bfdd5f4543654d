/*
 * Runs the single-series rolling statistics through run_cases: extremes, sums, means, counts,
 * medians and ranks, then std and var under their correction argument, skew and kurtosis, median
 * absolute deviation, and quantile and percentile argument parsing. Window 0 means expanding. Each
 * case pins exact values or NaN, including default windows and rows with NaN or infinity.
 */
#include <gtest/gtest.h>

#include "compat_test_support.h"

using namespace lirn;
using namespace lirn::testing;

// TSMean($x) at row 5 is 4, the mean of 2 to 6, a five-row default. TSSum skips NaN and gives NaN
// only when the window holds nothing else. Ranks average over ties and divide by the count: 1
// among {9, 1, 1, 7, 1} has average rank 2 of 5, so 0.4.
TEST(CompatRolling, KernelBackedStatisticsUseThePartialWindowAndTheirDefaults) {
  run_cases({
      {"TSMax($x, 5)", {3, 1, 4, 1, 5, 9, 2}, {3, 3, 4, 4, 5, 9, 9}},
      {"TSMax($x)", {3, 1, 4, 1, 5, 9, 2, 6}, {3, 3, 4, 4, 5, 9, 9, 9}},
      {"TSMin($x)", {3, 1, 4, 1, 5, 9, 2, 6}, {3, 1, 1, 1, 1, 1, 1, 1}},
      {"TSMin($x, 2)", {NaN, 2, NaN, NaN}, {NaN, 2, 2, NaN}},
      {"TSSum($x, 2)", {1, 2, NaN, NaN}, {1, 3, 2, NaN}},
      {"TSSum($x, 0)", {1, 2, NaN, 4}, {1, 3, 3, 7}},
      {"TSMean($x)", {1, 2, 3, 4, 5, 6}, {1, 1.5, 2, 2.5, 3, 4}},
      {"TSCount($x > 1)", {1, 2, 3, 0}, {0, 1, 2, 2}},
      {"TSCount($x > 5, 20)", {1, 2, 3}, {0, 0, 0}},
      {"TSCount($x, 2)", {NaN, NaN, 1}, {NaN, NaN, 1}},
      {"TSMedian($x, 4)", {1, 2, 3, 4}, {1, 1.5, 2, 2.5}},
      {"TSMedian($x)", {5, NaN, 1}, {5, 5, 3}},
      {"TSRank($x)", {1, 2, 3, 2}, {1, 1, 1, 0.625}},
      {"TSRank($x, 5)", {9, 1, 1, 7, 1}, {1, 0.5, 0.5, 0.75, 0.4}},
      {"TSRank($x, 3)", {1, NaN, 3}, {1, NaN, 1}},
  });
}

// The correction is truncated toward zero and subtracted from the count. With 2.9 and {1, 2, 4},
// the squared deviations sum to 4.667 and are divided by 3 - 2 = 1. With -1, {1, 3} gives 2 / 3.
// With -5, {4, 6} gives 2 / 7. A zero or negative divisor gives NaN, and constant values give
// exactly 0.
TEST(CompatRolling, StdAndVarFollowTheirCorrection) {
  run_cases({
      {"TSStd($x)", {1, 2, 3, 4}, {NaN, 0.7071067811865476, 1, 1.2909944487358056}},
      {"TSStd($x, 2)", {1, NaN, 3, 5}, {NaN, NaN, NaN, 1.4142135623730951}},
      {"TSVar($x)", {1, 2, 4}, {NaN, 0.5, 2.333333333333333}},
      {"TSVar($x, 20, 0)", {1, 2, 4}, {0, 0.25, 1.5555555555555554}},
      {"TSVar($x, 3, 2.9)", {1, 2, 4}, {NaN, NaN, 4.666666666666666}},
      {"TSVar($x, 3, -1)", {1, 3}, {0, 0.6666666666666666}},
      // A window without valid values has no variance, whatever the correction.
      {"TSVar($x, 2, -1)", {NaN, NaN, 4, NaN, NaN}, {NaN, NaN, 0, 0, NaN}},
      {"TSVar($x, 0, -5)", {NaN, NaN, 4, 6}, {NaN, NaN, 0, 2.0 / 7.0}},
      {"TSVar($x, 3)", {7, 7, 7, 7}, {NaN, 0, 0, 0}},
      {"TSStd($x, 3)", {7, 7, 7, 7}, {NaN, 0, 0, 0}},
  });
}

// Windows holding an infinity give NaN, as do constant windows or near-constant ones such as 1e9
// plus 1e-7. TSKurt with window 3 never yields a value, and a trailing NaN repeats the previous
// skew.
TEST(CompatRolling, PopulationSkewAndKurtosis) {
  run_cases({
      {"TSSkew($x)", {1, 2, 4, 8, NaN}, {NaN, NaN, 0.3818017741606059, 0.6568077344996993, 0.6568077344996993},
       {}, 1e-14},
      {"TSSkew($x, 4)", {1, Inf, 2, 4}, {NaN, NaN, NaN, 0.3818017741606059}, {}, 1e-14},
      {"TSSkew($x, 4)", {5, 5, 5, 5, 5}, {NaN, NaN, NaN, NaN, NaN}},
      {"TSSkew($x, 4)", {1e9, 1e9, 1e9 + 1e-7, 1e9}, {NaN, NaN, NaN, NaN}},
      {"TSKurt($x)", {1, 2, 4, 8, 16}, {NaN, NaN, NaN, -1.0989792060491494, -0.6740591397849474}, {}, 1e-14},
      {"TSKurt($x, 0)", {1, 2, -Inf, 4, 8}, {NaN, NaN, NaN, NaN, -1.0989792060491494}, {}, 1e-14},
      {"TSKurt($x, 3)", {1, 2, 4, 8}, {NaN, NaN, NaN, NaN}},
  });
}

// In the default window, {1, 2, 3, 4, 100} has median 3 and deviations {2, 1, 0, 1, 97}, whose
// median is 1. Any NaN or infinity in the window gives NaN. Expanding over {1, 2, 10, 11}, the
// median 6 leaves deviations 5, 4, 4, 5, so the result is 4.5.
TEST(CompatRolling, MedianAbsoluteDeviation) {
  run_cases({
      {"TSMad($x)", {1, 2, 3, 4, 100}, {0, 0.5, 1, 1, 1}},
      {"TSMad($x, 2)", {1, 5, 6, NaN, 4, 4}, {0, 2, 0.5, NaN, NaN, 0}},
      {"TSMad($x, 3)", {1, Inf, 2, 3, 5, 9}, {0, NaN, NaN, NaN, 1, 2}},
      {"TSMad($x, 0)", {1, NaN, 3}, {0, NaN, NaN}},
      {"TSMad($x, 0)", {1, 2, 10, 11}, {0, 0.5, 1, 4.5}},
      {"TSMad($x, 4)", {3, 3, 3, 3}, {0, 0, 0, 0}},
  });
}

// Quantiles interpolate linearly: {4, 1} at 0.9 gives 1 + 0.9 × 3 = 3.7. A lone argument of 1 or
// more is a window, with q at 0.5, and window 1 or 1.5 returns x itself. TSQuantile at 0.9 on row
// 6 takes the last five values, giving 6.8, while TSPercentile at 0.5 on row 6 is 3, the median of
// all seven values.
TEST(CompatRolling, QuantileAndPercentileArguments) {
  const std::vector<double> x{4, 1, 3, 2, 5, 0, 8};
  run_cases({
      {"TSQuantile($x, 0.9)", x, {4, 3.7, 3.8, 3.7, 4.6, 4.2, 6.800000000000001}},
      {"TSQuantile($x, 3, 0.5)", x, {4, 2.5, 3, 2, 3, 2, 5}},
      {"TSQuantile($x, 0.5, 3)", x, {4, 2.5, 3, 2, 3, 2, 5}},
      {"TSQuantile($x, 3)", x, {4, 2.5, 3, 2, 3, 2, 5}},
      {"TSQuantile($x, 1)", x, x},
      {"TSQuantile($x, 0.5, 1.5)", x, x},
      {"TSQuantile($x, 0, 2)", x, {4, 1, 1, 2, 2, 0, 0}},
      {"TSPercentile($x, 0.5)", x, {4, 2.5, 3, 2.5, 3, 2.5, 3}},
      {"TSPercentile($x, 1, 2)", x, {4, 4, 3, 3, 5, 5, 8}},
  });
  // A q outside [0, 1] is an argument error naming the operator, so a percentage like 90 is
  // rejected too.
  run_error_cases({
      {"TSQuantile($x, 20, 1.5)", "argument error in TSQuantile: q must be in [0, 1], got 1.5"},
      {"TSQuantile($x, -0.25)", "argument error in TSQuantile: q must be in [0, 1], got -0.25"},
      {"TSQuantile($x, 0.5, -1)", "argument error in operator: window must be a finite non-negative number, got -1"},
      {"TSPercentile($x, 90)", "argument error in TSPercentile: q must be in [0, 1], got 90"},
      {"TSPercentile($x, 0.5, -2)", "argument error in operator: window must be a finite non-negative number, got -2"},
      {"TSQuantile($x)", "evaluation error: operator 'tsquantile' panicked: index out of bounds: the len is 1 but the index is 1"},
      {"TSMax()", "evaluation error: operator 'tsmax' panicked: index out of bounds: the len is 0 but the index is 0"},
      {"TSMean($x, -1)", "argument error in operator: window must be a finite non-negative number, got -1"},
  });
  // A NaN first argument is a window of 0 (expanding) with q 0.5.
  const auto nan_window = run_xy("TSQuantile($x, $y)", {1, 3, 8}, {NaN, 0, 0});
  // With window 0 and q 0.5, row 1 is the median of {1, 3}, which is 2, and row 2 is the median of
  // {1, 3, 8}, which is 3.
  expect_values(nan_window, {1, 2, 3}, "NaN as window");
}
