#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "analytics/ic_math.h"
#include "analytics/root_cross_section.h"
#include "analytics/summary_inputs.h"

using namespace lirn;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

SymbolValues record(const char* symbol, std::vector<std::int64_t> days, std::vector<double> f, std::vector<double> l) {
  SymbolValues r;
  r.symbol = symbol;
  for (auto d : days) r.dates.push_back(DateTime::from_nanos(d * 86'400'000'000'000LL));
  r.values["$f"] = std::move(f);
  r.values["$l"] = std::move(l);
  return r;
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

TEST(SummaryInputs, PairsByDateInRecordOrderAndFactorsWhateverTheLabel) {
  const std::vector<SymbolValues> records = {
      record("a", {2, 1, 1}, {1, 2, 3}, {10, kNaN, 30}),
      record("b", {1, 3}, {kNaN, 5}, {40, 50}),
  };
  for (bool dropna : {false, true}) {
    auto in = collect_summary_inputs(records, "$f", "$l", dropna);
    ASSERT_TRUE(in);
    const PairsByDate& p = in->pairs_by_date;
    ASSERT_EQ(p.size(), 3u);
    if (dropna) {
      EXPECT_EQ(p.factor, (std::vector<double>{3, 1, 5}));
      EXPECT_EQ(p.offsets, (std::vector<std::size_t>{0, 1, 2, 3}));
    } else {
      EXPECT_EQ(p.offsets, (std::vector<std::size_t>{0, 3, 4, 5}));
      // Day 1: a's rows in row order, then b's.
      EXPECT_EQ(p.factor[0], 2.0);
      EXPECT_EQ(p.factor[1], 3.0);
      EXPECT_TRUE(std::isnan(p.factor[2]));
    }
    const FactorsByDate& f = in->factor_by_date;
    EXPECT_EQ(f.offsets, (std::vector<std::size_t>{0, 2, 3, 4}));
    EXPECT_EQ(f.record, (std::vector<std::uint32_t>{0, 0, 0, 1}));
  }
}

TEST(SummaryInputs, Errors) {
  EXPECT_EQ(collect_summary_inputs({}, "$f", "$l", false).error().display(), "evaluation error: no data in ComputeResult");
  std::vector<SymbolValues> records = {record("a", {1}, {1}, {1}), record("b", {1}, {1}, {1})};
  records[1].values.erase("$f");
  records[0].values.erase("$l");
  const auto missing = collect_summary_inputs(records, "$f", "$l", false);
  EXPECT_EQ(missing.error().kind(), FactorError::Kind::FieldNotFound);
  EXPECT_NE(missing.error().display().find("$l"), std::string::npos);  // the earlier record decides
  // A column shorter than its record's dates is refused, not read past its end.
  records = {record("a", {1, 2}, {1}, {1, 2})};
  const auto shorter = collect_summary_inputs(records, "$f", "$l", false);
  EXPECT_EQ(shorter.error().kind(), FactorError::Kind::Eval);
  EXPECT_EQ(apply_root_cross_section(records, RecordDates(records), "$f", RootKind::cs_unary(0)).error().kind(),
            FactorError::Kind::Eval);
  // A fallback column is found when the main map lacks the text.
  records = {record("a", {1, 2}, {1, 2}, {1, 2})};
  records[0].fallback_values["$g"] = {5, 6};
  EXPECT_TRUE(collect_summary_inputs(records, "$g", "$l", false));
}
