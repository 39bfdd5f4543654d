#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "analytics/date_statistics.h"
#include "analytics/ic_math.h"
#include "analytics/rank_autocorr.h"
#include "analytics/row_records.h"

using namespace lirn;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<DateTime> days(std::vector<std::int64_t> numbers) {
  std::vector<DateTime> out;
  for (auto d : numbers) out.push_back(DateTime::from_nanos(d * 86'400'000'000'000LL));
  return out;
}

FactorEntries entries(std::vector<std::uint32_t> records, std::vector<double> factors) {
  FactorEntries e;
  e.record = std::move(records);
  e.factor = std::move(factors);
  e.rank_factors();
  return e;
}

}  // namespace

TEST(IcMath, PearsonIsCentredAndNaNWithoutSpread) {
  // Raw sums lose these to cancellation; centred sums keep the exact correlation.
  const std::vector<double> x = {1e9 + 1, 1e9 + 2, 1e9 + 3}, y = {1, 2, 3.5};
  EXPECT_NEAR(pearson_valid_pairs(x, y), pearson_valid_pairs(std::vector<double>{1, 2, 3}, y), 1e-12);
  EXPECT_TRUE(std::isnan(pearson_valid_pairs(std::vector<double>{0.1, 0.1, 0.1}, y)));
  EXPECT_TRUE(std::isnan(pearson_valid_pairs(std::vector<double>{1, kNaN, 3}, std::vector<double>{1, 2, kNaN})));
  EXPECT_DOUBLE_EQ(pearson_valid_pairs(std::vector<double>{1, kNaN, 3, 4}, std::vector<double>{2, 9, 6, 8, 100}),
                   pearson_valid_pairs(std::vector<double>{1, 3, 4}, std::vector<double>{2, 6, 8}));
}

TEST(IcMath, TieRanksQuantilesAndGroups) {
  const auto ranks = average_tie_ranks(std::vector<double>{3, 1, kNaN, 3});
  EXPECT_EQ(ranks[0], 1.5);
  EXPECT_EQ(ranks[1], 0.0);
  EXPECT_TRUE(std::isnan(ranks[2]));
  EXPECT_EQ(ranks[3], 1.5);

  const std::vector<double> v = {1, 2, 3, 4, 5};
  const auto edges = quantile_group_edges(v, 5);
  const std::vector<double> want = {1, 1.8, 2.6, 3.4, 4.2, 5};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(edges[i], want[i], 1e-15);
  EXPECT_EQ(edges.front(), 1.0);
  EXPECT_EQ(edges.back(), 5.0);
  for (std::size_t i = 0; i < v.size(); ++i) EXPECT_EQ(assign_quantile_group(v[i], edges), i);
  EXPECT_EQ(assign_quantile_group(99, edges), 4u);
  EXPECT_EQ(assign_quantile_group(7, std::vector<double>{1}), 0u);
  // Equal values interpolate to exactly themselves.
  for (double a : {0.1, 0.3, 0.7}) {
    for (double e : quantile_group_edges(std::vector<double>(4, a), 7)) EXPECT_EQ(e, a);
    EXPECT_EQ(interpolated_quantile(std::vector<double>(4, a), 0.37), a);
  }
  EXPECT_EQ(interpolated_quantile(std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0.9), 10.0);
  // Groups between equal edges stay empty.
  std::vector<double> means(4);
  quantile_group_means(std::vector<double>{1, 1, 1, 2}, std::vector<double>{1, 2, 3, 10}, means);
  EXPECT_EQ(means[0], 2.0);
  EXPECT_TRUE(std::isnan(means[1]) && std::isnan(means[2]));
  EXPECT_EQ(means[3], 10.0);
}

TEST(DateStatistics, PairsInRowOrderAndFactorsWhateverTheLabel) {
  // Record a: rows 0..2 on days 2, 1, 1; record b: rows 3..4 on days 1, 3.
  const std::vector<DateTime> a = days({2, 1, 1}), b = days({1, 3});
  const std::vector<std::span<const DateTime>> instruments = {a, b};
  const DateGroups groups = DateGroups::build(instruments);
  const std::vector<std::uint64_t> first_rows = {0, 3, 5};
  const std::vector<double> factor = {1, 2, 3, kNaN, 5}, label = {10, kNaN, 30, 40, 50};
  for (bool dropna : {false, true}) {
    IcOptions options;
    options.dropna = dropna;
    const IcAnalysis r = analyse_dates(groups, RowRecords(first_rows), factor, label, options);
    if (dropna) {
      EXPECT_TRUE(r.series.dates.empty());  // day 1 keeps the single pair (3, 30)
    } else {
      // Day 1: a's rows (2, NaN) and (3, 30), then b's (NaN, 40).
      ASSERT_EQ(r.series.dates, days({1}));
      EXPECT_EQ(r.series.cross_section_count, (std::vector<std::uint64_t>{3}));
      EXPECT_EQ(r.series.benchmark, (std::vector<double>{35}));
      EXPECT_TRUE(std::isnan(r.series.ic[0]));
      EXPECT_EQ(r.inputs.monotonicity_means.size(), kMonotonicityWidth);
    }
    // Every date with a factor value, whatever the labels; no two of them share two instruments.
    EXPECT_EQ(r.inputs.factor_dates, days({1, 2, 3}));
    for (double v : r.inputs.rank_autocorr) EXPECT_TRUE(std::isnan(v));
  }
}

TEST(RankCorrelation, SharedEntriesAreRankedAmongThemselves) {
  // Records 1, 2, 3 are shared. Record 2 repeats on the first date: its first row pairs off, the second
  // is left out like record 4, whose factor lies between the shared ones.
  const FactorEntries a = entries({1, 2, 2, 3, 4}, {10, 30, 5, 20, 15});
  const FactorEntries b = entries({1, 2, 3}, {1, 3, 2});
  EXPECT_EQ(rank_correlation(a, b), 1.0);
  EXPECT_EQ(rank_correlation(b, a), 1.0);
  // Every entry shared: the dates' own ranks.
  const FactorEntries c = entries({0, 1, 2, 3}, {4, 4, 1, 2}), d = entries({0, 1, 2, 3}, {0.5, 0.1, 0.2, 0.3});
  EXPECT_EQ(rank_correlation(c, d), pearson_valid_pairs(average_tie_ranks(c.factor), average_tie_ranks(d.factor)));
  EXPECT_TRUE(std::isnan(rank_correlation(c, entries({3, 7}, {1, 2}))));  // one shared record
  EXPECT_TRUE(std::isnan(rank_correlation(c, entries({0, 1}, {1, 1}))));  // no spread
}

TEST(RowRecords, RecordOfEveryRowWhateverTheHint) {
  // Records 0 and 2 are empty.
  const std::vector<std::uint64_t> first_rows = {0, 0, 2, 2, 5};
  const RowRecords records(first_rows);
  const std::size_t want[] = {1, 1, 3, 3, 3};
  for (std::uint64_t row = 0; row < 5; ++row) {
    for (std::size_t hint = 0; hint <= want[row]; ++hint) EXPECT_EQ(records.record_of(row, hint), want[row]) << row;
  }
}
