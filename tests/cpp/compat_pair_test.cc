/*
 * Drives the two-series operators through run_cases and run_error_cases: rolling covariance and
 * correlation, regression slope and residual, including a row counter as regressor, and
 * element-wise transforms. It also calls the covariance and regression kernels directly and checks
 * the exact InternalFault texts they throw. Cases with a tolerance compare within it; the others
 * compare bit for bit.
 */
#include <gtest/gtest.h>

#include "common/fault.h"
#include "compat_test_support.h"
#include "kernels/rolling_compensated_cov.h"
#include "kernels/rolling_pair_regression.h"

using namespace lirn;
using namespace lirn::testing;

TEST(CompatPair, CovarianceAndCorrelation) {
  // For x = 1, 2, 4 with window 3, row 1 is the variance of {1, 2}, which is 0.5, and row 2 is (21
  // - 49/3) / 2 = 2.333. NaN is skipped, so row 3 is the variance of {2, 4}, which is 2. Windows
  // of 0 and 1 give NaN everywhere, while 9, longer than the series, uses the partial windows.
  run_cases({
      {"TSCovariance($x, $x, 3)", {1, 2, 4, NaN, 8}, {NaN, 0.5, 2.3333333333333335, 2, 8}, {}, 1e-12},
      {"TSCovariance($x, $y, 3)", {1, 2, 4, 5}, {NaN, -1, -3, -2}, {3, 1, -1, NaN}, 1e-12},
      {"TSCovariance($x, $y, 0)", {1, 2, 4}, {NaN, NaN, NaN}, {3, 1, -1}},
      {"TSCovariance($x, $x, 1)", {1, 2, 4}, {NaN, NaN, NaN}},
      {"TSCovariance($x, $x, 9)", {1, 2, 4}, {NaN, 0.5, 2.3333333333333335}, {}, 1e-12},
      // An infinity makes the rows NaN only while it is in the window.
      {"TSCovariance($x, $x, 2)", {1, Inf, 2, 4, 6}, {NaN, NaN, NaN, 2, 2}, {}, 1e-12},
      {"TSCorr($x, $y)", {1, 2, 3, 4, 5, 6}, {NaN, -1, -1, -1, -1, -1}, {6, 5, 4, 3, 2, 1}, 1e-12},
      {"TSCorr($x, $y, 0)", {1, 2, 3, 4}, {NaN, 1, 1, 1}, {2, 4, 6, 8}, 1e-12},
      {"TSCorr($x, $y, 3)", {1e-7, 2e-7, 3e-7}, {NaN, NaN, NaN}, {1, 2, 4}},
  });
  // Missing arguments surface as an index fault wrapped in an evaluation error that names the
  // operator in lower case, while a negative window is an argument error instead.
  run_error_cases({
      {"TSCovariance($x, $y)", "evaluation error: operator 'tscovariance' panicked: index out of bounds: the len is 2 but the index is 2"},
      {"TSCorr($x)", "evaluation error: operator 'tscorr' panicked: index out of bounds: the len is 1 but the index is 1"},
      {"TSCorr($x, $y, -3)", "argument error in operator: window must be a finite non-negative number, got -3"},
  });
  // Series of unequal length make the kernel throw; ADD_FAILURE records the case where nothing is
  // thrown.
  try {
    rolling_compensated_cov(std::vector<double>{1, 2, 3}, std::vector<double>{1, 2}, 2);
    ADD_FAILURE() << "no fault for unequal lengths";
  } catch (const InternalFault& e) {
    EXPECT_NE(std::string(e.what()).find("x and y must have same length"), std::string::npos) << e.what();
  }
}

// The slope is of x on y. With the pairs (1,2) and (3,6) left after dropping NaN, row 2 is
// (3-1)/(6-2) = 0.5. With y = 1, 2, 2 and x = 2, 4, 6, the covariance sum is 2 and the variance
// sum is 2/3, so the slope is 3. Window 4 over three rows gives NaN, unlike covariance, which uses
// partial windows.
TEST(CompatPair, RegressionOnASeriesOrTheRowCounter) {
  const std::vector<double> ramp{1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<double> line{5, 7, 9, 11, 13, 15, 17, 19};
  run_cases({
      {"TSRegBeta($x, TSSequence(5), 99)", ramp, {NaN, NaN, NaN, NaN, 1, 1, 1, 1}},
      {"TSRegResi($x, TSSequence(5), 99)", line, {NaN, NaN, NaN, NaN, 0, 0, 0, 0}, {}, 1e-12},
      {"TSRegBeta($x, $y, 3)", {1, 2, 3, 4}, {NaN, NaN, NaN, NaN}, {2, 2, 2, 2}},
      // Pairs holding NaN are dropped; fewer than two left give NaN.
      {"TSRegBeta($x, $y, 3)", {1, NaN, 3, NaN, NaN}, {NaN, NaN, 0.5, NaN, NaN}, {2, 4, 6, 8, 10}, 1e-12},
      // The regressors left in the window all equal: NaN.
      {"TSRegBeta($x, $y, 3)", {2, 4, 6, 8}, {NaN, NaN, 3, NaN}, {1, 2, 2, NaN}, 1e-12},
      // Not a row counter: 4.7 is more than 0.6 from 4.
      {"TSRegBeta($x, $y, 3)", {1, 2, 3, 4}, {NaN, NaN, 1, 0.7245080500894449}, {1, 2, 3, 4.7}, 1e-12},
      {"TSRegResi($x, $y, 2)", {1, 3, 2, NaN}, {NaN, 0, 0, NaN}, {1, 2, 4, 5}, 1e-12},
      {"TSRegBeta($x, $y, 0)", {1, 2, 3}, {NaN, NaN, NaN}, {1, 2, 4}},
      {"TSRegBeta($x, $y, 4)", {1, 2, 3}, {NaN, NaN, NaN}, {1, 2, 4}},
  });
  run_error_cases({
      {"TSRegResi($x, TSSequence(3), -1)", "argument error in operator: window must be a finite non-negative number, got -1"},
      {"TSRegBeta($x, $y)", "evaluation error: operator 'tsregbeta' panicked: index out of bounds: the len is 2 but the index is 2"},
  });
}

// A row counter follows 1, 2, 3 with trailing NaN allowed, and 1.5, 2.4, 3.5 still count as 3. A
// start at 0, a leading NaN, a NaN gap or a single value give nullopt.
TEST(CompatPair, RegressorDetectionAndShortRegressors) {
  struct Counter {
    std::vector<double> y;
    std::optional<std::size_t> want;
  };
  const std::vector<Counter> counters{
      {{1, 2, 3, NaN, NaN}, 3},
      {{1.5, 2.4, 3.5}, 3},
      {{1, 2, 3, 4.7}, std::nullopt},
      {{1, NaN, 3}, std::nullopt},
      {{1}, std::nullopt},
      {{0, 1, 2}, std::nullopt},
      {{NaN, 1, 2}, std::nullopt},
  };
  for (const auto& c : counters) EXPECT_EQ(counter_length(c.y), c.want);
  // Outside sequence mode the first window reaching beyond the end of y faults there.
  const std::vector<double> x{1, 2, 3, 4};
  const std::vector<double> y{1, 2, 4};
  try {
    // Window 2 over x of length 4 reads y at index 3, past its end.
    rolling_regression_slope(x, Regressor{y, false}, 2);
    ADD_FAILURE() << "no fault for a short regressor";
  } catch (const InternalFault& e) {
    EXPECT_STREQ(e.what(), "index out of bounds: the len is 3 but the index is 3");
  }
}

// NaN in any argument gives NaN, and a constant third argument joins the comparison, so max(1, 3,
// 4) = 4. CSPow keeps NaN even with exponent 0, a negative base with 0.5 gives NaN, CSLog1P maps
// -1 to NaN and 1e-300 to exactly 0, and CSFloor and CSSqrt keep -0.0.
TEST(CompatPair, ElementWiseTransforms) {
  run_cases({
      {"CSMaxN($x, $y)", {1, 5, NaN, 2}, {3, 5, NaN, NaN}, {3, 4, 0, NaN}},
      {"CSMinN($x, $y)", {1, 5, NaN, 2}, {1, 4, NaN, NaN}, {3, 4, 0, NaN}},
      {"CSMaxN($x, $y, 4)", {1, 5, 2}, {4, 5, NaN}, {3, 1, NaN}},
      {"CSMinN($x, $y, $x * 0 - 1)", {1, 5}, {-1, -1}, {3, 1}},
      {"CSPow($x, 2)", {NaN, -3, 1.5}, {NaN, 9, 2.25}},
      {"CSPow($x, 0.5)", {-4, 4}, {NaN, 2}},
      {"CSPow($x, 0)", {NaN, 7}, {NaN, 1}},
      {"CSPow($x, $x)", {2, 5}, {4, 25}},
      {"CSLog1P($x)", {-1, 0, NaN, -2, 1e-300}, {NaN, 0, NaN, NaN, 0}},
      {"CSFloor($x)", {-1.5, 2.5, NaN, -0.0}, {-2, 2, NaN, -0.0}},
      {"CSSqrt($x)", {-4, 9, -0.0, NaN}, {NaN, 3, -0.0, NaN}},
  });
  // A one-argument call faults reading the missing second argument.
  run_error_cases({
      {"CSPow($x)", "evaluation error: operator 'cspow' panicked: index out of bounds: the len is 1 but the index is 1"},
      {"CSMaxN($x)", "evaluation error: operator 'csmaxn' panicked: index out of bounds: the len is 1 but the index is 1"},
  });
}
