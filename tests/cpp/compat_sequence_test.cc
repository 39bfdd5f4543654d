/*
 * Checks the sequence-style operators: the row counter, positions of extremes, days since an
 * extreme, products, linearly decaying sums, conditional sums, filters and percent changes. Most
 * cases go through run_cases; days_since_extreme is also called directly.
 */
#include <gtest/gtest.h>

#include "compat_test_support.h"
#include "ext/compat_sequence.h"

using namespace lirn;
using namespace lirn::testing;

// The counter gives 1 to n on the first n rows and NaN after; 2.9 truncates to 2, 0 gives all NaN,
// and n longer than the data counts every row.
TEST(CompatSequence, RowCounterFollowsTheInstrumentsRows) {
  const std::vector<double> five{9, 9, 9, 9, 9};
  run_cases({
      {"TSSequence(3)", five, {1, 2, 3, NaN, NaN}},
      {"TSSequence(0)", five, {NaN, NaN, NaN, NaN, NaN}},
      {"TSSequence(10)", five, {1, 2, 3, 4, 5}},
      {"TSSequence(2.9)", five, {1, 2, NaN, NaN, NaN}},
  });
  run_error_cases({
      {"TSSequence(-1)", "argument error in operator: window must be a finite non-negative number, got -1"},
      {"TSSequence()", "evaluation error: operator 'tssequence' panicked: index out of bounds: the len is 0 but the index is 0"},
  });
}

// Positions count back from the current row, and HighDay and LowDay are one more. For {1, 5, 2},
// the maximum 5 sits one row back at row 2. On ties the earlier row wins, NaN is skipped, and an
// all-NaN window gives NaN.
TEST(CompatSequence, PositionsOfTheExtremeCountBackFromTheCurrentRow) {
  run_cases({
      {"TSArgMax($x, 3)", {1, 5, 2}, {0, 0, 1}},
      {"TSHighDay($x, 3)", {1, 5, 2}, {1, 1, 2}},
      {"TSArgMax($x, 3)", {1, 2, 3}, {0, 0, 0}},
      {"TSHighDay($x, 3)", {1, 2, 3}, {1, 1, 1}},
      {"TSArgMax($x, 3)", {5, 1, 5}, {0, 1, 2}},
      {"TSArgMax($x, 3)", {1, NaN, 0}, {0, 0, 1}},
      {"TSArgMax($x, 2)", {NaN, NaN, 3}, {NaN, NaN, 1}},
      {"TSArgMin($x, 5)", {4, 3, 5}, {0, 0, 1}},
      {"TSLowDay($x, 5)", {4, 3, 5}, {1, 1, 2}},
      {"TSArgMin($x, 0)", {4, 3, 5, 6}, {0, 0, 1, 2}},
      {"TSLowDay($x, 2)", {4, 3, 5, 6}, {1, 1, 2, 2}},
  });
}

TEST(CompatSequence, DaysSinceExtremeKeepsNaNAndTheWindowLength) {
  const std::vector<double> places{1, 2, NaN, 3, 1};
  EXPECT_EQ(days_since_extreme(places, 5, 3, false).size(), 5u);
  const auto counted = days_since_extreme(places, 5, 3, true);
  // NaN stays NaN at its position; same compares values, with NaN matching NaN.
  const std::vector<double> want{1, 1, NaN, 1, 3};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(same(counted[i], want[i])) << i;
}

// A NaN in the window or window 0 makes the product NaN. Decay weights are 1 to 3 summing to 6, so
// row 3 of {6, 6, 6, 12} is (6 + 12 + 36) / 6 = 9. Window 0 gives 0.
TEST(CompatSequence, ProductsAndDecayingSums) {
  run_cases({
      {"TSProd($x, 2)", {2, 3, NaN, 4}, {2, 6, NaN, NaN}},
      {"TSProd($x, 3)", {2, 3, 0.5, 4, -1}, {2, 6, 3, 6, -2}},
      {"TSProd($x, 0)", {2, 3}, {NaN, NaN}},
      {"TSProd($x, 99)", {2, 3, 4}, {2, 6, 24}},
      {"TSDecayLinear($x, 3)", {6, 6, 6, 12}, {1, 3, 6, 9}},
      {"TSDecayLinear($x, 3)", {1, NaN, 1, 1, 1, 1}, {1.0 / 6, NaN, NaN, NaN, 1, 1}},
      {"TSDecayLinear($x, 0)", {1, NaN}, {0, 0}},
      {"TSDecayLinear($x, 1000000000)", {500000000500000000.0, 500000000500000000.0}, {1, 3}, {}, 1e-12},
  });
}

// NaN values are left out of conditional sums, and a filtered-out -1 yields -0.0. A percent change
// from 0 or over a NaN is NaN: 3 to 0 gives -1, but 0 to 5 gives NaN. With window 0 each value is
// compared with itself, so -4 gives -0.0.
TEST(CompatSequence, ConditionalSumsFiltersAndPercentMoves) {
  run_cases({
      {"TSSumIf($x, 3, $x > 5)", {1, 2, 3, 4}, {0, 0, 0, 0}},
      {"TSSumIf($x, 2, $x > 1)", {1, 2, NaN, 4}, {0, 2, 2, 4}},
      {"TSSumIf($x, 2, $y)", {1, 2, 3}, {NaN, 2, 5}, {NaN, 1, 1}},
      {"TSFilter($x, $x > 0)", {-1, 2}, {-0.0, 2}},
      {"TSFilter($x, $y)", {1, 2, NaN, Inf}, {NaN, 2, NaN, NaN}, {NaN, 1, 0, 0}},
      {"TSPctChange($x, 1)", {2, 3, 0, 5}, {NaN, 0.5, -1, NaN}},
      {"TSPctChange($x, 2)", {2, NaN, 3, 4}, {NaN, NaN, 0.5, NaN}},
      {"TSPctChange($x, 0)", {2, NaN, 0, -4}, {0, NaN, NaN, -0.0}},
      {"TSPctChange($x, 3)", {2, 3, 4}, {NaN, NaN, NaN}},
  });
  // A NaN window is rejected like a negative one.
  run_error_cases({
      {"TSSumIf($x, -1)", "argument error in operator: window must be a finite non-negative number, got -1"},
      {"TSSumIf($x, 3)", "evaluation error: operator 'tssumif' panicked: index out of bounds: the len is 2 but the index is 2"},
      {"TSFilter($x)", "evaluation error: operator 'tsfilter' panicked: index out of bounds: the len is 1 but the index is 1"},
      {"TSProd($x, NaN)", "argument error in operator: window must be a finite non-negative number, got NaN"},
  });
}
