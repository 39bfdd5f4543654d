/*
 * Checks the per-date statistic that cs_statistic computes from an operator code, the list of
 * valid values at one date-time and the instrument's own x. It covers a table of small lists with
 * hand-worked answers and the population moments behind skew and kurtosis. It also checks that an
 * empty median raises a fault, that the sorted-copy and binary-search rank paths give exactly the
 * linear count's result, and that z-score parameters computed once per list reproduce the
 * statistic bit for bit.
 */
#include "eval/cs_statistic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "common/fault.h"

namespace lirn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One call of cs_statistic: code picks the operator, values is the date's list and x is the value
// being ranked or standardized.
struct StatCase {
  const char* name;
  std::uint8_t code;
  std::vector<double> values;
  double x;
  double expected;  // NaN: expect NaN
};

TEST(CsStatistic, TableOfCases) {
  const double below_one = 1.0 - 1.1102230246251565e-16;
  // Rank here is ((equal + 1) / 2 + below) / n. For {2, 2, 5} at x = 2: equal 2, below 0, giving
  // 1.5 / 3 = 0.5. For {inf, 1, inf} at inf: equal 2, below 1, giving 2.5 / 3 = 5/6.
  const std::vector<StatCase> cases = {
      {"rank lowest of three", kCsRank, {1, 3, 2}, 1, 1.0 / 3},
      {"rank highest of three", kCsRank, {1, 3, 2}, 3, 1.0},
      {"rank middle of three", kCsRank, {1, 3, 2}, 2, 2.0 / 3},
      {"rank tie", kCsRank, {2, 2, 5}, 2, 0.5},
      {"rank above a tie", kCsRank, {2, 2, 5}, 5, 1.0},
      {"rank lone value", kCsRank, {7}, 7, 1.0},
      // A value below x but within the tolerance counts once, as a tie: the rank stays within (0, 1].
      {"rank near-tie counted once", kCsRank, {1.0, below_one}, 1.0, 0.75},
      {"rank near-tie from below", kCsRank, {1.0, below_one}, below_one, 0.75},
      // Infinities tie with themselves: the largest value ranks 1.0 as in the per-date pass.
      {"rank +inf is the largest", kCsRank, {1, kInf}, kInf, 1.0},
      {"rank tied +inf", kCsRank, {kInf, 1, kInf}, kInf, 5.0 / 6},
      {"rank -inf is the smallest", kCsRank, {-kInf, 3}, -kInf, 0.5},
      {"unknown code ranks", 42, {1, 3, 2}, 2, 2.0 / 3},
      {"mean", kCsMean, {1, 2, 4}, 0, 7.0 / 3},
      {"std one value", kCsStd, {5}, 5, 0.0},
      {"std sample", kCsStd, {1, 2, 3, 4}, 0, std::sqrt(5.0 / 3)},
      {"skew two values", kCsSkew, {1, 2}, 0, kNaN},
      {"skew constant", kCsSkew, {3, 3, 3}, 0, kNaN},
      {"kurt three values", kCsKurt, {1, 2, 3}, 0, kNaN},
      {"kurt constant", kCsKurt, {2, 2, 2, 2}, 0, kNaN},
      {"kurt two-point", kCsKurt, {0, 0, 1, 1}, 0, -2.0},
      {"median odd", kCsMedian, {5, 1, 3}, 0, 3},
      {"median even", kCsMedian, {3, 1, 2, 10}, 0, 2.5},
      {"median one", kCsMedian, {-4}, 0, -4},
      {"zscore", kCsZscore, {1, 2, 3}, 1, -1.0},
      {"zscore one value", kCsZscore, {4}, 4, kNaN},
      {"zscore below std floor", kCsZscore, {1, 1 + 1e-15, 1}, 1, kNaN},
      {"zscore constant", kCsZscore, {2, 2, 2}, 2, kNaN},
  };
  // NaN never compares equal, so NaN answers are checked with isnan; other answers may differ by a
  // few ulps under EXPECT_DOUBLE_EQ.
  for (const auto& c : cases) {
    const double got = cs_statistic(c.code, c.values, c.x);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << c.name << ": " << got;
    } else {
      EXPECT_DOUBLE_EQ(got, c.expected) << c.name;
    }
  }
}

TEST(CsStatistic, SkewAndKurtosisArePopulationMoments) {
  // values 1, 2, 3, 10: mean 4, deviations -3 -2 -1 6; m2 = 12.5, m3 = 45, m4 = 348.5
  const std::vector<double> v = {1, 2, 3, 10};
  // Both moments divide by n, not n - 1: 50 / 4 gives the 12.5 used for m2.
  EXPECT_DOUBLE_EQ(cs_statistic(kCsSkew, v, 0), 45.0 / std::pow(12.5, 1.5));
  EXPECT_DOUBLE_EQ(cs_statistic(kCsKurt, v, 0), 348.5 / (12.5 * 12.5) - 3.0);
}

TEST(CsStatistic, MedianOfNothingIsAFault) {
  // An empty list has no median, so the call throws InternalFault instead of returning NaN;
  // callers must pass at least one value.
  EXPECT_THROW(cs_statistic(kCsMedian, {}, 0.0), InternalFault);
}

// The binary-search rank and the sweep over a sorted copy must give exactly the linear count's result, near-ties,
// repeats, signed zeros and infinities included.
TEST(CsStatistic, SortedRankMatchesLinearRank) {
  // A fixed seed makes any failing trial reproducible by its number.
  std::mt19937_64 rng(7);
  const double eps = kCsRankTolerance;
  // Values within, at and just past the tolerance around 1 and 0, signed zeros, infinities,
  // extremes and a subnormal make near-ties, exact ties and -0.0 against 0.0 all occur.
  const std::vector<double> pool = {0.0,  -0.0,      1.0,  1.0 - eps / 2, 1.0 + eps, 1.0 - eps, 1.0 + 2 * eps,
                                    eps,  -eps,      eps / 2, 3.5,      -2.0,      kInf,      -kInf,
                                    1e300, -1e-300, 5e-324};
  for (int trial = 0; trial < 2000; ++trial) {
    std::vector<double> v(1 + rng() % 9);
    for (double& e : v) e = pool[rng() % pool.size()];
    std::vector<double> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::uint32_t> swept(sorted.size());
    // One integer numerator per sorted position, compared below with the numerator counted over
    // the unsorted list and, after conversion, with cs_rank.
    cs_rank_numerators_of_sorted(sorted, swept);
    for (std::size_t k = 0; k < sorted.size(); ++k) {
      ASSERT_EQ(swept[k], cs_rank_numerator(v, sorted[k])) << "trial " << trial;
      ASSERT_EQ(cs_rank_of_numerator(swept[k], v.size()), cs_rank(v, sorted[k])) << "trial " << trial;
    }
    for (double x : v) {
      const double linear = cs_rank(v, x);
      // The counting form of the rank formula, written out.
      std::size_t below = 0, equal = 0;
      for (double e : v) {
        // The equality test is needed as well as the tolerance: for two infinities e - x is NaN,
        // so fabs(...) < eps is false and only == makes them tie.
        if (std::fabs(e - x) < eps || e == x) {
          ++equal;
        } else if (e < x) {
          ++below;
        }
      }
      const double counted =
          (static_cast<double>(equal + 1) * 0.5 + static_cast<double>(below)) / static_cast<double>(v.size());
      ASSERT_EQ(linear, counted);
      const double fast = cs_rank_sorted(sorted, x);
      ASSERT_EQ(linear, fast) << "trial " << trial << " x " << x;
      // x is drawn from v, so equal is at least 1 and the rank can be neither 0 nor above 1.
      ASSERT_GT(linear, 0.0);
      ASSERT_LE(linear, 1.0);
    }
  }
}

TEST(CsStatistic, ZscoreParamsMatchStatistic) {
  const std::vector<double> v = {0.3, -1.7, 2.9, 0.0, 11.25};
  const CsZscoreParams p = cs_zscore_params(v);
  // EXPECT_EQ allows no rounding difference between the precomputed parameters and the direct
  // statistic.
  for (double x : v) EXPECT_EQ(p.apply(x), cs_statistic(kCsZscore, v, x));
}

}  // namespace
}  // namespace lirn
