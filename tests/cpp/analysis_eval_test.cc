/*
 * Checks evaluate_symbols_by_name on a two-instrument panel. Results come back as A then B
 * although B was added first. There is one values entry per distinct expression text, and a NaN
 * series of the instrument's length for an expression that fails. Failures are counted per
 * expression, keeping the first error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "session/analysis_eval.h"
#include "session/factor_session.h"

using namespace lirn;

namespace {

// Builds one instrument dated i * 1000 ns per row, holding a single field x. The result of create
// is dereferenced without a check.
FactorData instrument(std::vector<double> x) {
  std::vector<DateTime> dates;
  for (std::size_t i = 0; i < x.size(); ++i) dates.push_back(DateTime::from_nanos(static_cast<std::int64_t>(i) * 1000));
  FieldMap fields;
  fields["x"] = std::move(x);
  return *FactorData::create(std::move(dates), std::move(fields));
}

}  // namespace

TEST(AnalysisEval, OneResultPerInstrumentInOrderWithOneEntryPerDistinctText) {
  Panel panel;
  panel.emplace("B", instrument({4, 5, 6}));
  panel.emplace("A", instrument({1, 2}));
  FactorSession session(std::move(panel), SessionConfig::default_config());
  const std::vector<std::string> texts = {"$x * 2", "CSRank($x + 1)", "$x * 2", "$nope", "$x > 1"};
  std::vector<CompiledHandle> exprs;
  std::vector<RootKind> kinds;
  for (const auto& t : texts) {
    exprs.push_back(*session.compile(t));
    kinds.push_back(RootKind::of(*exprs.back()));
  }
  std::vector<NamedInstrument> pairs;
  for (std::size_t i = 0; i < session.layout.symbols.size(); ++i) {
    pairs.emplace_back(session.layout.symbols[i], session.layout.instruments[i]);
  }
  const auto evaluated = evaluate_symbols_by_name(pairs, exprs, kinds, session.panel, false, texts);
  const auto& results = evaluated.results;
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].symbol, "A");
  EXPECT_EQ(results[1].symbol, "B");
  EXPECT_EQ(results[1].dates.size(), 3u);
  const auto& b = results[1].values;
  // Five texts give four entries because the repeated "$x * 2" shares one.
  EXPECT_EQ(b.size(), 4u);
  EXPECT_EQ(b.at("$x * 2"), (std::vector<double>{8, 10, 12}));
  // B's x is {4, 5, 6}, so $x + 1 gives {5, 6, 7}.
  EXPECT_EQ(b.at("CSRank($x + 1)"), (std::vector<double>{5, 6, 7}));  // the root's input
  EXPECT_EQ(b.at("$x > 1"), (std::vector<double>{1, 1, 1}));
  // Comparisons yield 1.0 or 0.0: A's x of {1, 2} makes $x > 1 equal {0, 1}.
  EXPECT_EQ(results[0].values.at("$x > 1"), (std::vector<double>{0, 1}));
  ASSERT_EQ(b.at("$nope").size(), 3u);
  for (double v : b.at("$nope")) EXPECT_TRUE(std::isnan(v));
  // One failure count per expression; the first instrument's error is kept.
  ASSERT_EQ(evaluated.failures.size(), texts.size());
  EXPECT_EQ(evaluated.failures[0].count, 0u);
  EXPECT_FALSE(evaluated.failures[0].first_error);
  // "$nope" fails on both instruments, so its count is 2, while each instrument still gets a NaN
  // series.
  EXPECT_EQ(evaluated.failures[3].count, 2u);
  EXPECT_EQ(evaluated.failures[3].first_error, FactorError::field_not_found("nope"));
}
