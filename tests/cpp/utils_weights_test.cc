/*
 * Tests the weight kernels for cross-sectional sorting, direct exposure and event-driven
 * positions, along with total_order_key and pairwise_sum. Small helpers run each kernel on one
 * date or one instrument. The run_ functions are checked for the order in which they report bad
 * parameters and bad columns. The last test builds hundreds of dates and interleaved instruments
 * and requires each whole-column result to equal, exactly, the kernel applied to each date or
 * instrument alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "utils/common/pairwise_sum.h"
#include "utils/common/symbol_index.h"
#include "utils/common/total_order.h"
#include "utils/cs_sorting.h"
#include "utils/direct_exposure.h"
#include "utils/event_driven.h"

using namespace lirn;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
using Vec = std::vector<double>;

// An expected NaN accepts any NaN, since NaN never equals itself; every other value must lie
// within 1e-12.
void expect_near_all(const Vec& got, const Vec& want, const std::string& label) {
  ASSERT_EQ(got.size(), want.size()) << label;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << label << " row " << i;
    } else {
      EXPECT_NEAR(got[i], want[i], 1e-12) << label << " row " << i;
    }
  }
}

Vec cs_one_date(const Vec& v, double top, double bottom, WeightingMethod m) {
  // The output is prefilled with 99.0, which no case expects, so a row the kernel fails to write
  // shows up as a failure.
  Vec out(v.size(), 99.0);
  cs_sorting_kernel(v, {top, bottom, m}, out);
  return out;
}

Vec de_one_date(const Vec& v, NormalizeMethod m, double lev = 1.0, double max_w = 1.0, double min_w = 0.0,
                bool neutral = false) {
  Vec out(v.size(), 99.0);
  direct_exposure_kernel(v, {lev, max_w, min_w, m, neutral}, out);
  return out;
}

Vec ed_one(const Vec& sig, const Vec& px, std::uint64_t t, double s = 100.0) {
  Vec w(sig.size(), 99.0);
  event_driven_kernel(sig, px, {t, s}, w);
  return w;
}

Vec flat(std::size_t n) { return Vec(n, 100.0); }

}  // namespace

TEST(TotalOrder, OrdersSignedZerosInfinitiesAndNaNs) {
  const Vec ascending{std::copysign(kNaN, -1.0), -kInf, -1.0, -0.0, 0.0, 1e-300, kInf, std::copysign(kNaN, 1.0)};
  for (std::size_t i = 1; i < ascending.size(); ++i) {
    // Keys rise strictly along the list, so the sign bit sends NaNs to the two ends and -0.0 lands
    // below +0.0, an order that plain comparison of doubles cannot give.
    EXPECT_LT(total_order_key(ascending[i - 1]), total_order_key(ascending[i])) << i;
  }
}

TEST(PairwiseSum, FixedOrderOfAdditions) {
  // Exact small cases, then the block order against a hand-unrolled reference.
  EXPECT_EQ(pairwise_sum(Vec{}), 0.0);
  EXPECT_EQ(pairwise_sum(Vec{1, 2, 3}), 6.0);
  Vec s(137);
  // Every third value is scaled by -1e6, so large terms cancel and the rounded total depends on
  // the order of additions.
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = 1.0 / static_cast<double>(i + 1) * (i % 3 ? 1.0 : -1e6);
  // Sums one block with eight running sums over strides of eight, joins them in a fixed tree, then
  // adds leftover values one at a time. It reads a[0] to a[7] up front, so n must be at least 8.
  auto block = [](const double* a, std::size_t n) {
    double p[8];
    for (int j = 0; j < 8; ++j) p[j] = a[j];
    std::size_t i = 8;
    for (; i + 8 <= n; i += 8)
      for (int j = 0; j < 8; ++j) p[j] += a[i + j];
    double t = ((p[7] + p[6]) + (p[5] + p[4])) + ((p[1] + p[0]) + (p[3] + p[2]));
    for (; i < n; ++i) t += a[i];
    return t;
  };
  // 137 splits at 64: the upper 73 values plus the lower 64.
  EXPECT_EQ(pairwise_sum(s), block(s.data() + 64, 73) + block(s.data(), 64));
  // 100 values are summed as a single block, while the 137 above split at 64 with the upper part's
  // sum as the left operand.
  EXPECT_EQ(pairwise_sum(std::span<const double>(s).first(100)), block(s.data(), 100));
  Vec seven{1e16, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  // Fewer than eight values are added left to right from 0.0. Adjacent doubles near 1e16 are 2
  // apart, so each 1.0 is lost and the result is exactly 1e16, not 1e16 + 6.
  EXPECT_EQ(pairwise_sum(seven), ((((((0.0 + 1e16) + 1.0) + 1.0) + 1.0) + 1.0) + 1.0) + 1.0);
}

TEST(CsSorting, WorkedExamples) {
  const auto E = WeightingMethod::Equal;
  const auto R = WeightingMethod::RankWeighted;
  const struct {
    Vec v;
    // Order follows total_order_key, with ties going to the earlier row. In {1, 1, 0} at 0.34,
    // 0.34 * 3 is 1.02, so one row is long and row 0 takes the 0.5 ahead of row 1. In {1, NaN, 2}
    // the positive NaN sits above 2 and is the long row.
    double top, bottom;
    WeightingMethod m;
    // With 0.4 and five rows, 0.4 * 5 is 2, so two rows are long and two short. Under Equal each
    // side totals 0.5 in size, at 0.25 each; under RankWeighted each side totals 1 (2/3 + 1/3
    // long, 2/5 + 3/5 short). 0.1 * 5 gives no long rows.
    Vec want;
  } cases[] = {
      {{5, 4, 3, 2, 1}, 0.4, 0.4, E, {0.25, 0.25, 0, -0.25, -0.25}},
      {{5, 4, 3, 2, 1}, 0.4, 0.4, R, {2.0 / 3, 1.0 / 3, 0, -2.0 / 5, -3.0 / 5}},
      {{1, 2, 3, 4, 5}, 0.4, 0.4, E, {-0.25, -0.25, 0, 0.25, 0.25}},
      {{1, 2, 3, 4, 5}, 0.4, 0.4, R, {-3.0 / 5, -2.0 / 5, 0, 1.0 / 3, 2.0 / 3}},
      // Ties go to the earlier row.
      {{1, 1, 0}, 0.34, 0.34, E, {0.5, 0, -0.5}},
      // NaN with a clear sign bit ranks first; a negative NaN ranks last.
      {{1, kNaN, 2}, 0.34, 0.34, E, {-0.5, 0.5, 0}},
      {{1, -kNaN, 2}, 0.34, 0.34, E, {0, -0.5, 0.5}},
      // -0.0 ranks below +0.0.
      {{-0.0, 0.0}, 0.5, 0.5, E, {-0.5, 0.5}},
      {{7}, 0.5, 0.5, E, {0}},
      // n_top = 0: only the short side is weighted.
      {{5, 4, 3, 2, 1}, 0.1, 0.4, E, {0, 0, 0, -0.25, -0.25}},
      {{5, 4, 3, 2, 1}, 0.1, 0.4, R, {0, 0, 0, -0.4, -0.6}},
  };
  for (const auto& c : cases) {
    expect_near_all(cs_one_date(c.v, c.top, c.bottom, c.m), c.want, "cs");
  }
  // 0.29 * 100 is 28.999999999999996, so 28 rows are long.
  Vec hundred(100);
  for (std::size_t i = 0; i < 100; ++i) hundred[i] = static_cast<double>(100 - i);
  const Vec w = cs_one_date(hundred, 0.29, 0.1, E);
  // The 28 long rows share 0.5, so each gets 0.5 / 28. 0.1 * 100 gives 10 short rows, the lowest
  // values from row 90 on, at -0.05 each.
  EXPECT_EQ(w[27], 0.5 / 28);
  EXPECT_EQ(w[28], 0.0);
  EXPECT_EQ(w[90], -0.05);
}

TEST(CsSorting, ChecksInOrderAndDates) {
  const std::vector<std::int64_t> dt{1, 1, 2, 2, 2};
  const Vec f{1, 2, 3, 2, 1};
  auto run = [&](double top, double bottom, std::vector<std::int64_t> d = {1, 1, 2, 2, 2}, Vec v = {1, 2, 3, 2, 1},
                 bool nulls = false) {
    // The failures below are listed in check order: top_pct, bottom_pct, their sum, column length,
    // nulls, then date order. Each case passes every earlier check, so a NaN top with a bottom of
    // 2 still reports top_pct.
    return run_cs_sorting(d, FloatColumn{v, nulls}, {top, bottom, WeightingMethod::Equal});
  };
  const struct {
    UtilsResult<Vec> got;
    UtilsError want;
  } failures[] = {
      {run(kNaN, 2.0), UtilsError::invalid_parameter("top_pct must be in (0, 1)")},
      {run(0.0, 0.5), UtilsError::invalid_parameter("top_pct must be in (0, 1)")},
      {run(1.0, 0.5), UtilsError::invalid_parameter("top_pct must be in (0, 1)")},
      {run(0.5, 1.0), UtilsError::invalid_parameter("bottom_pct must be in (0, 1)")},
      {run(0.6, 0.5), UtilsError::invalid_parameter("top_pct + bottom_pct must not exceed 1")},
      {run(0.5, 0.5, {1, 1}), UtilsError::schema("dt and factor length mismatch")},
      {run(0.5, 0.5, {1, 1}, {1, 2}, true), UtilsError::schema("factor must not contain nulls")},
      {run(0.5, 0.5, {1, 1, 0}, {1, 2, 3}), UtilsError::schema("dt must be sorted non-decreasing")},
  };
  for (const auto& c : failures) EXPECT_EQ(c.got.error(), c.want) << c.want.display();
  EXPECT_TRUE(run(0.5, 0.5, {}, {})->empty());
  // Each date gets its own n: two rows (1 long, 1 short), then three rows (1 long, 1 short).
  expect_near_all(*run(0.5, 0.5), {-0.5, 0.5, 0.5, 0, -0.5}, "two dates");
}

TEST(EventDriven, WorkedExamples) {
  const struct {
    Vec sig, px;
    // A signal opens at its own bar and the position is held for t more bars: {1, 0, 0, 0, 0} with
    // t = 2 gives 1 on bars 0 to 2 and 0 from bar 3. A later equal signal renews the count, an
    // opposite one flips the side, and a signal on the last bar cannot open.
    std::uint64_t t;
    // The stop is in basis points from the entry price or from the price at the last renewal. In
    // {100, 99.5, 120, 120, 118}, the renewal at bar 3 resets the reference to 120. 118 is then a
    // loss near 1.7%, which closes at 100 bp even though it is 18% above the first entry.
    double stop;
    Vec want;
  } cases[] = {
      {{1, 0, 0, 0, 0}, flat(5), 2, 100, {1, 1, 1, 0, 0}},
      {{1, 0, 1, 0, 0, 0}, flat(6), 1, 100, {1, 1, 1, 1, 0, 0}},
      {{1, 0, -1, 0, 0}, flat(5), 1000, 100, {1, 1, -1, -1, -1}},
      {{0, 0, 1}, flat(3), 5, 100, {0, 0, 0}},
      {{1}, flat(1), 5, 100, {0}},
      {{}, {}, 5, 100, {}},
      {{1, 0, 0}, {100, 98, 97}, 10, 100, {1, 0, 0}},
      {{-1, 0}, {100, 102}, 10, 100, {-1, 0}},
      {{1, 0}, {100, 50}, 10, 5000, {1, 1}},
      {{1, 0}, {100, 99}, 10, 100, {1, 0}},
      // Reversal on the last bar closes but cannot open.
      {{1, 0, -1}, flat(3), 10, 100, {1, 1, 0}},
      // After a stop the next signal reopens; the stop is measured from the last renewal.
      {{1, 0, 0, 1, 0}, {100, 99.5, 120, 120, 118}, 10, 100, {1, 1, 1, 1, 0}},
      {{1, 0, 1, 0}, {100, 98, 98, 97}, 10, 100, {1, 0, 1, 0}},
      // A negative stop closes a long at the first flat bar whose return is below +|S|.
      {{1, 0, 0}, {100, 100.5, 110}, 10, -100, {1, 0, 0}},
      // A zero entry price: +inf never stops a long and always stops a short; NaN stops neither.
      {{1, 0}, {0, 5}, 10, 100, {1, 1}},
      {{-1, 0}, {0, 5}, 10, 100, {-1, 0}},
      {{-1, 0, 0}, {0, 0, 0}, 1, 100, {-1, -1, 0}},
  };
  // In the last case every price is 0, so the return is NaN and never stops the short; the one-bar
  // timeout closes it at bar 2.
  for (const auto& c : cases) expect_near_all(ed_one(c.sig, c.px, c.t, c.stop), c.want, "event");
}

TEST(EventDriven, ChecksAndInterleavedInstruments) {
  auto idx = [](std::vector<std::int32_t> keys) { return *SymbolIndex::from_dictionary(keys, 2); };
  const SymbolIndex two = idx({0, 1, 0, 1, 0, 1});
  const Vec sig{1, -1, 0, 0, 0, 0};
  const Vec px(6, 100.0);
  auto run = [&](Vec s, Vec p, std::uint64_t t, double stop, bool sn = false, bool pn = false) {
    const SymbolIndex index = idx(std::vector<std::int32_t>(s.size(), 0));
    return run_event_driven(index, FloatColumn{s, sn}, FloatColumn{p, pn}, {t, stop});
  };
  const struct {
    UtilsResult<Vec> got;
    UtilsError want;
  } failures[] = {
      {run({2}, {kNaN}, 0, kNaN), UtilsError::invalid_parameter("timeout_bars must be >= 1")},
      {run({2}, {kNaN}, 1, kInf), UtilsError::invalid_parameter("stoploss_bp must be finite")},
      {run({2}, {kNaN}, 1, kNaN), UtilsError::invalid_parameter("stoploss_bp must be finite")},
      {run({1, 0}, {1}, 1, 1), UtilsError::schema("factor, price length mismatch")},
      {run({2}, {kNaN}, 1, 1, true, true), UtilsError::schema("factor must not contain nulls")},
      {run({2}, {kNaN}, 1, 1, false, true), UtilsError::schema("price must not contain nulls")},
      {run({2, kNaN}, {1, 1}, 1, 1), UtilsError::schema("factor must contain only -1/0/1 values")},
      {run({kNaN, 2}, {1, 1}, 1, 1), UtilsError::schema("factor must not contain NaN or Inf")},
      {run({0, -kInf}, {1, 1}, 1, 1), UtilsError::schema("factor must not contain NaN or Inf")},
      {run({0.5}, {1}, 1, 1), UtilsError::schema("factor must contain only -1/0/1 values")},
      {run({-0.0, 1}, {1, kInf}, 1, 1), UtilsError::schema("price must not contain NaN or Inf")},
  };
  // Checks fire in the listed order: timeout_bars, stoploss_bp finiteness, length, factor nulls,
  // price nulls, then factor and price values. Factor values are scanned by row, so 2 before NaN
  // reports the -1/0/1 rule while NaN before 2 reports NaN or Inf. -0.0 is accepted as 0.
  for (const auto& c : failures) EXPECT_EQ(c.got.error(), c.want) << c.want.display();
  EXPECT_EQ(*run({1, 0, 0}, {-5, -5, 0}, 5, 1), (Vec{1, 1, 0}));  // negative and zero prices pass
  const auto w = run_event_driven(two, FloatColumn{sig, false}, FloatColumn{px, false}, {1, 100.0});
  // Keys 0, 1, 0, 1, 0, 1 make two instruments on alternate rows. Instrument 0 sees 1, 0, 0 and
  // instrument 1 sees -1, 0, 0. Each is held one bar and then closed, and each result lands back
  // on its own rows.
  EXPECT_EQ(*w, (Vec{1, -1, 1, -1, 0, 0}));
}

TEST(DirectExposure, WorkedExamples) {
  const auto Z = NormalizeMethod::ZScore;
  const auto R = NormalizeMethod::Rank;
  const auto M = NormalizeMethod::MinMax;
  const struct {
    Vec v;
    NormalizeMethod m;
    double lev, max_w, min_w;
    // A single row gives NaN under ZScore, 1 under Rank and 0 under MinMax. A NaN input makes
    // every ZScore weight NaN, stays NaN under MinMax, and under Rank ranks above 3 and takes the
    // largest weight.
    bool neutral;
    // In the NaN-free cases, the expected absolute weights sum to leverage before clamping. For
    // {1, 2, 3, 4} at leverage 2 the weights are -0.75, -0.25, 0.25, 0.75, and max_weight 0.6
    // clamps the ends without spreading the excess. Equal inputs give 0 under ZScore and MinMax
    // but 1/3 each under Rank.
    Vec want;
  } cases[] = {
      {{1, 2, 3}, Z, 1, 1, 0, false, {-0.5, 0, 0.5}},
      {{1, 2, 3}, M, 1, 1, 0, false, {-0.5, 0, 0.5}},
      {{1, 2, 3, 4}, Z, 2, 0.6, 0, false, {-0.6, -0.25, 0.25, 0.6}},
      {{10, 30, 20, 20}, R, 1, 1, 0, false, {-0.25, 0.5, 0.125, 0.125}},
      {{10, 30, 20, 20}, R, 1, 1, 0, true, {-0.5, 0.5, 0, 0}},
      {{2, 2, 2}, R, 1, 1, 0, false, {1.0 / 3, 1.0 / 3, 1.0 / 3}},
      {{2, 2, 2}, Z, 1, 1, 0, false, {0, 0, 0}},
      {{2, 2, 2}, M, 1, 1, 0, false, {0, 0, 0}},
      // All equal but the mean rounds away from the common value: still 0, not rounding noise.
      {{0.1, 0.1, 0.1}, Z, 1, 1, 0, false, {0, 0, 0}},
      {{1, 2, 3, 4, 5}, M, 1, 1, 0.6, false, {-0.5, 0, 0, 0, 0.5}},
      {{7}, Z, 1, 1, 0, false, {kNaN}},
      {{7}, R, 1, 1, 0, false, {1}},
      {{7}, M, 1, 1, 0, false, {0}},
      {{1, kNaN, 3}, M, 1, 1, 0, false, {-1, kNaN, 1}},
      {{1, kNaN, 3}, R, 1, 1, 0, false, {-0.2, 0.6, 0.2}},
      {{1, kNaN, 3}, Z, 1, 1, 0, false, {kNaN, kNaN, kNaN}},
      // -0.0 and +0.0 tie under rank.
      {{-0.0, 0.0, 1}, R, 1, 1, 0, false, {0, 0, 1}},
      // max_weight 0 clamps every weight to zero.
      {{1, 2, 3}, Z, 1, 0, 0, false, {0, 0, 0}},
  };
  for (const auto& c : cases) expect_near_all(de_one_date(c.v, c.m, c.lev, c.max_w, c.min_w, c.neutral), c.want, "de");
}

TEST(DirectExposure, ChecksInOrder) {
  auto run = [](double lev, double max_w, double min_w, std::vector<std::int64_t> dt = {1, 1},
                Vec v = {1, 2}, bool nulls = false) {
    return run_direct_exposure(dt, FloatColumn{v, nulls}, {lev, max_w, min_w, NormalizeMethod::ZScore, false});
  };
  const struct {
    UtilsResult<Vec> got;
    // The failures follow check order: leverage finite then positive, max_weight and min_weight
    // finite, min <= max, length, nulls, and only then max_weight >= 0, then date order. run(1,
    // -1, -2) passes min <= max and reaches the sign check only after the columns pass.
    UtilsError want;
  } failures[] = {
      {run(kNaN, kNaN, kNaN), UtilsError::invalid_parameter("leverage must be finite")},
      {run(0, kNaN, kNaN), UtilsError::invalid_parameter("leverage must be > 0")},
      {run(-1, 1, 0), UtilsError::invalid_parameter("leverage must be > 0")},
      {run(1, kInf, kNaN), UtilsError::invalid_parameter("max_weight must be finite")},
      {run(1, 1, -kInf), UtilsError::invalid_parameter("min_weight must be finite")},
      {run(1, 0.4, 0.5), UtilsError::invalid_parameter("min_weight must be <= max_weight")},
      {run(1, -1, -2, {1}), UtilsError::schema("dt and factor length mismatch")},
      {run(1, -1, -2, {1, 1}, {1, 2}, true), UtilsError::schema("factor must not contain nulls")},
      {run(1, -1, -2), UtilsError::invalid_parameter("max_weight must be >= 0")},
      {run(1, 1, 0, {2, 1}), UtilsError::schema("dt must be sorted non-decreasing")},
  };
  for (const auto& c : failures) EXPECT_EQ(c.got.error(), c.want) << c.want.display();
  EXPECT_TRUE(run(1, 1, 0, {}, {})->empty());
  const auto two_dates = run(1, 1, 0, {1, 1, 1, 2, 2}, {1, 2, 3, 5, 5});
  expect_near_all(*two_dates, {-0.5, 0, 0.5, 0, 0}, "two dates");
}

TEST(UtilsParallel, ManyDatesAndInstrumentsLandOnTheirRows) {
  // 600 dates of 1 to 9 rows; per-date results must equal the kernel run on each date alone.
  std::vector<std::int64_t> dt;
  Vec f;
  std::uint64_t seed = 7;
  // A fixed-seed linear congruential generator that keeps only the high bits makes the data the
  // same on every run.
  auto next = [&seed] { return (seed = seed * 6364136223846793005ull + 1442695040888963407ull) >> 33; };
  for (std::int64_t d = 0; d < 600; ++d) {
    const std::size_t rows = 1 + next() % 9;
    for (std::size_t r = 0; r < rows; ++r) {
      dt.push_back(d * 10);
      f.push_back(static_cast<double>(next() % 5) - 2.0);
    }
  }
  const DirectExposureParams de{1.5, 0.4, 0.01, NormalizeMethod::Rank, true};
  const CsSortingParams cs{0.3, 0.3, WeightingMethod::RankWeighted};
  const auto de_all = run_direct_exposure(dt, FloatColumn{f, false}, de);
  const auto cs_all = run_cs_sorting(dt, FloatColumn{f, false}, cs);
  ASSERT_TRUE(de_all && cs_all);
  for (std::size_t start = 0; start < f.size();) {
    std::size_t end = start;
    while (end < f.size() && dt[end] == dt[start]) ++end;
    const std::span<const double> slice(f.data() + start, end - start);
    Vec de_one(slice.size()), cs_one(slice.size());
    direct_exposure_kernel(slice, de, de_one);
    cs_sorting_kernel(slice, cs, cs_one);
    // These are exact comparisons, not tolerances: the whole-column run must reproduce each
    // per-date kernel result bit for bit.
    EXPECT_EQ(Vec(de_all->begin() + start, de_all->begin() + end), de_one) << start;
    EXPECT_EQ(Vec(cs_all->begin() + start, cs_all->begin() + end), cs_one) << start;
    start = end;
  }

  // 300 instruments interleaved row by row: each gets the kernel over its own rows.
  const std::size_t n_inst = 300, bars = 20;
  std::vector<std::int32_t> keys;
  Vec sig, px;
  for (std::size_t b = 0; b < bars; ++b) {
    for (std::size_t i = 0; i < n_inst; ++i) {
      keys.push_back(static_cast<std::int32_t>(i));
      sig.push_back(static_cast<double>(next() % 3) - 1.0);
      px.push_back(100.0 + static_cast<double>(next() % 7));
    }
  }
  const SymbolIndex index = *SymbolIndex::from_dictionary(keys, n_inst);
  const EventDrivenParams ed{2, 300.0};
  const auto ed_all = run_event_driven(index, FloatColumn{sig, false}, FloatColumn{px, false}, ed);
  ASSERT_TRUE(ed_all);
  for (std::size_t i = 0; i < n_inst; ++i) {
    Vec s, p, got;
    for (std::size_t b = 0; b < bars; ++b) {
      s.push_back(sig[b * n_inst + i]);
      p.push_back(px[b * n_inst + i]);
      // Row b * n_inst + i holds bar b of instrument i, because the loop above pushes every
      // instrument once per bar.
      got.push_back((*ed_all)[b * n_inst + i]);
    }
    Vec want(bars);
    event_driven_kernel(s, p, ed, want);
    EXPECT_EQ(got, want) << i;
  }
}
