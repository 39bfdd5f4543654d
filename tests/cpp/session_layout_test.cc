/*
 * Checks how a session flattens a panel: instruments ordered by the bytes of their symbols, rows
 * numbered consecutively instrument by instrument, exported date-time and symbol-code arrays, and
 * date groups that collect the row numbers of each distinct date-time. The tests then apply the
 * per-date cross-sectional rules to a flat column through those groups, apply the same rules row
 * by row over a fixed-width grid, and run a FactorSession that builds its registry and layout and
 * hands out cached compiled expressions. Exported arrays are read back through the Arrow C ABI.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <algorithm>
#include <string>
#include <vector>

#include "arrow/c_abi.h"
#include "session/cross_section_pass.h"
#include "session/cs_grid.h"
#include "session/date_groups.h"
#include "session/session_layout.h"
#include "session/factor_session.h"
#include "common/fault.h"

using namespace lirn;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Nanoseconds in one day.
constexpr std::int64_t kDay = 86'400'000'000'000;

DateTime at(std::int64_t nanos) { return DateTime::from_nanos(nanos); }

// An instrument with the given date-times and a field x of the row numbers.
FactorData instrument(std::vector<DateTime> dates) {
  FieldMap fields;
  fields["x"] = std::vector<double>(dates.size(), 0.0);
  // Only the date-times matter to these tests; the result of create is dereferenced without a
  // check, so the given dates must be accepted.
  return *FactorData::create(std::move(dates), std::move(fields));
}

std::vector<std::vector<std::uint64_t>> groups_of(const DateGroups& g) {
  std::vector<std::vector<std::uint64_t>> out;
  for (std::size_t i = 0; i < g.size(); ++i) out.emplace_back(g.rows(i).begin(), g.rows(i).end());
  return out;
}

// Reads the values buffer of an exported array (and its dictionary's strings, when it has one).
template <class T>
std::vector<T> exported_values(const ExportArray& array) {
  // Exports into a C ArrowArray, copies `length` values from buffer 1 starting at the array's
  // offset, and then calls the array's own release.
  ArrowArray c{};
  array.export_to(&c);
  const T* data = static_cast<const T*>(c.buffers[1]);
  std::vector<T> out(data + c.offset, data + c.offset + c.length);
  c.release(&c);
  return out;
}

// NaN matches NaN, and -0 matches +0 because == treats them as equal.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

void expect_values(std::span<const double> got, std::vector<double> want, const std::string& label) {
  ASSERT_EQ(got.size(), want.size()) << label;
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(same(got[i], want[i])) << label << " at " << i << ": " << got[i] << " vs " << want[i];
}

}  // namespace

TEST(SessionLayout, OrdersInstrumentsByBytesAndNumbersRowsAfterThem) {
  Panel panel;
  panel.emplace("B", instrument({at(3), at(1)}));
  panel.emplace("a", instrument({at(1)}));
  panel.emplace("A1", instrument({at(2), at(2), at(1)}));
  const SessionLayout layout(panel);
  // Uppercase letters sort before lowercase ones by byte, hence "A1" < "B" < "a". The offsets are
  // running sums of the row counts 3, 2 and 1.
  EXPECT_EQ(layout.symbols, (std::vector<std::string>{"A1", "B", "a"}));
  EXPECT_EQ(layout.row_offsets, (std::vector<std::uint64_t>{0, 3, 5, 6}));
  EXPECT_EQ(layout.total_rows, 6u);
  // Date-times stay in each instrument's own order rather than being sorted, and the symbol codes
  // index into symbols.
  EXPECT_EQ(exported_values<std::int64_t>(layout.dt_array), (std::vector<std::int64_t>{2, 2, 1, 3, 1, 1}));
  EXPECT_EQ(exported_values<std::int32_t>(layout.symbol_array), (std::vector<std::int32_t>{0, 0, 0, 1, 1, 2}));
  // Dates ascending; rows ascending within a date; a repeated date-time keeps both rows.
  EXPECT_EQ(groups_of(layout.date_groups()),
            (std::vector<std::vector<std::uint64_t>>{{2, 4, 5}, {0, 1}, {3}}));
  ASSERT_EQ(layout.key_fields.size(), 2u);
  EXPECT_EQ(layout.key_fields[0].name, "dt");
  EXPECT_EQ(layout.key_fields[1].name, "symbol");
  EXPECT_FALSE(layout.key_fields[0].nullable || layout.key_fields[1].nullable);
}

TEST(SessionLayout, EmptyPanel) {
  const SessionLayout layout(Panel{});
  EXPECT_TRUE(layout.symbols.empty());
  // An empty panel still keeps the leading 0 in row_offsets.
  EXPECT_EQ(layout.row_offsets, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(layout.dt_array.length(), 0);
  EXPECT_EQ(layout.symbol_array.length(), 0);
  EXPECT_TRUE(layout.date_groups().empty());
}

TEST(DateGroups, TimesOfOneDayAndDatesBeforeTheEpochAreSeparateGroups) {
  const std::int64_t morning = 19724 * kDay + 34'200'000'000'000;  // 2024-01-02 09:30
  const std::int64_t afternoon = 19724 * kDay + 54'000'000'000'000;
  // Grouping is by exact date-time, so morning and afternoon of one day fall into separate groups;
  // the time half a second before the epoch sorts first.
  const std::vector<DateTime> x = {at(afternoon), at(morning), at(-500'000'000)};
  const std::vector<DateTime> y = {at(morning), at(-500'000'000)};
  const std::vector<std::span<const DateTime>> instruments = {x, y};
  const DateGroups g = DateGroups::build(instruments);
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g.date(0), at(-500'000'000));
  // Rows are numbered across instruments: x holds rows 0..2 and y holds rows 3..4.
  EXPECT_EQ(groups_of(g), (std::vector<std::vector<std::uint64_t>>{{2, 4}, {1, 3}, {0}}));
}

TEST(DateGroups, ManyInstrumentsWithGapsAndUnorderedRowsMatchASimpleGrouping) {
  // Long ascending runs, late listings, gaps and shuffled instruments, over enough instruments that
  // every slice of the pool takes part.
  std::vector<std::vector<DateTime>> dates(300);
  // Instrument i lists from day i % 37 and skips days where (7d + i) % 11 == 0. Every fifth
  // instrument is reversed and every seventh repeats its first date at its end.
  for (std::size_t i = 0; i < dates.size(); ++i) {
    for (std::int64_t d = static_cast<std::int64_t>(i % 37); d < 200; ++d) {
      if ((d * 7 + static_cast<std::int64_t>(i)) % 11 != 0) dates[i].push_back(at(d * kDay));
    }
    if (i % 5 == 0) std::reverse(dates[i].begin(), dates[i].end());
    if (i % 7 == 0 && !dates[i].empty()) dates[i].push_back(dates[i].front());
  }
  std::vector<std::span<const DateTime>> spans(dates.begin(), dates.end());
  // The map keys sort the date-times ascending, and the rows enter in increasing order, which
  // gives the expected ascending groups.
  std::map<std::int64_t, std::vector<std::uint64_t>> expected;
  std::uint64_t row = 0;
  for (const auto& d : dates) {
    for (DateTime t : d) expected[t.nanos_since_epoch()].push_back(row++);
  }
  const DateGroups g = DateGroups::build(spans);
  ASSERT_EQ(g.size(), expected.size());
  std::size_t i = 0;
  for (const auto& [nanos, rows] : expected) {
    EXPECT_EQ(g.date(i).nanos_since_epoch(), nanos);
    EXPECT_EQ(std::vector<std::uint64_t>(g.rows(i).begin(), g.rows(i).end()), rows);
    ++i;
  }
}

TEST(CrossSectionPass, PerDateRulesOfTheRootOperators) {
  const double third = 1.0 / 3.0;
  const struct {
    const char* label;
    RootKind kind;
    std::vector<double> in;
    std::vector<double> out;
  } cases[] = {
      {"rank", RootKind::cs_unary(0), {3, 1, 2}, {1.0, third, 2 * third}},
      {"rank ties and NaN", RootKind::cs_unary(0), {5, 5, 7, kNaN}, {0.5, 0.5, 1.0, kNaN}},
      {"rank all equal", RootKind::cs_unary(0), {2, 2, 2}, {2 * third, 2 * third, 2 * third}},
      {"rank signed zeros tie", RootKind::cs_unary(0), {-0.0, 0.0, -1}, {5.0 / 6.0, 5.0 / 6.0, third}},
      {"rank exact ties only", RootKind::cs_unary(0), {1.0, 1.0 + 2.220446049250313e-16}, {0.5, 1.0}},
      {"rank single", RootKind::cs_unary(0), {kNaN, 4}, {kNaN, 1.0}},
      {"zscore", RootKind::cs_unary(6), {1, 2, 3}, {-1.0, 0.0, 1.0}},
      {"zscore zero variance", RootKind::cs_unary(6), {2, 2, 2}, {kNaN, kNaN, kNaN}},
      {"zscore tiny variance kept", RootKind::cs_unary(6), {1, 1 + 4.440892098500626e-16, 1},
       {-0.8164965809277261, 0.8164965809277261, -0.8164965809277261}},
      {"zscore single", RootKind::cs_unary(6), {4}, {kNaN}},
      {"mean", RootKind::cs_unary(1), {1, 2, kNaN}, {1.5, 1.5, kNaN}},
      {"median", RootKind::cs_unary(5), {4, 1, 3, 2}, {2.5, 2.5, 2.5, 2.5}},
      {"std single", RootKind::cs_unary(2), {kNaN, 7}, {kNaN, 0.0}},
      {"scale", RootKind::cs_scale(1.0), {1, -3}, {0.25, -0.75}},
      {"scale target", RootKind::cs_scale(2.0), {1, -3}, {0.5, -1.5}},
      {"scale zero sum", RootKind::cs_scale(1.0), {0, -0.0}, {kNaN, kNaN}},
      {"scale single", RootKind::cs_scale(1.0), {-4}, {-1.0}},
      {"all NaN", RootKind::cs_unary(0), {kNaN, kNaN}, {kNaN, kNaN}},
  };
  for (const auto& c : cases) {
    // Two dates interleaved by row: the case's values on even rows, a fixed date on odd rows.
    std::vector<DateTime> a, b;
    std::vector<double> column;
    std::vector<std::vector<DateTime>> per_instrument;
    // Every instrument has date-times 0 and kDay, so instrument k holds rows 2k and 2k + 1, and
    // the even rows form the first date group.
    for (std::size_t i = 0; i < c.in.size(); ++i) per_instrument.push_back({at(0), at(kDay)});
    std::vector<std::span<const DateTime>> spans(per_instrument.begin(), per_instrument.end());
    for (double v : c.in) {
      column.push_back(v);
      column.push_back(10.0);
    }
    apply_cross_section(DateGroups::build(spans), column, c.kind);
    std::vector<double> first, second;
    for (std::size_t i = 0; i < column.size(); i += 2) {
      first.push_back(column[i]);
      second.push_back(column[i + 1]);
    }
    expect_values(first, c.out, c.label);
    // The second date is all 10.0, and for it only the count of values is checked.
    EXPECT_EQ(second.size(), c.in.size());
  }
}

TEST(CsGrid, RowsOfTheGridAreTransformedAlone) {
  const double third = 1.0 / 3.0;
  const struct {
    const char* label;
    int code;  // -1: scale to 1.0
    std::size_t n;
    std::vector<double> in;
    std::vector<double> out;
  } cases[] = {
      {"rank", 0, 3, {3, 1, 2, 5, kNaN, 5}, {1.0, third, 2 * third, 0.75, kNaN, 0.75}},
      {"zscore", 6, 3, {1, 2, 3, 2, 2, 2}, {-1.0, 0.0, 1.0, kNaN, kNaN, kNaN}},
      {"zscore below the std floor", 6, 3, {1, 1 + 1e-15, 1}, {kNaN, kNaN, kNaN}},
      {"mean", 1, 3, {1, 2, kNaN}, {1.5, 1.5, kNaN}},
      {"short last row", 1, 3, {1, 2, 3, 4, 5, 6, 7}, {2, 2, 2, 5, 5, 5, 7}},
      {"scale", -1, 3, {1, -3, kNaN, 0, 0, kNaN}, {0.25, -0.75, kNaN, kNaN, kNaN, kNaN}},
      {"no instruments", 0, 0, {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<double> grid = c.in;
    if (c.code < 0) {
      cs_scale_grid(grid, c.n, 1.0);
    } else {
      cross_section_grid(grid, c.n, static_cast<std::uint8_t>(c.code));
    }
    expect_values(grid, c.out, c.label);
  }
  std::vector<double> grid = {1.0};
  // A chunk width of 0 with a nonempty grid raises InternalFault.
  EXPECT_THROW(cross_section_grid(grid, 0, 0), InternalFault);
  try {
    cs_scale_grid(grid, 0, 1.0);
  } catch (const InternalFault& e) {
    EXPECT_STREQ(e.what(), "chunk size must be non-zero");
  }
}

TEST(FactorSession, BuildsRegistryLayoutAndCompilesThroughItsCache) {
  Panel panel;
  panel.emplace("b", instrument({at(0), at(kDay)}));
  panel.emplace("a", instrument({at(kDay)}));
  FactorSession session(std::move(panel), SessionConfig::default_config());
  EXPECT_FALSE(session.registry.infos.empty());
  // The symbols are sorted even though the panel was filled in the order "b", "a".
  EXPECT_EQ(session.layout.symbols, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(session.layout.total_rows, 3u);
  // The lookup finds "B" although the panel only holds "b".
  ASSERT_TRUE(find_instrument(session.panel, "B").has_value());

  const auto first = session.compile("CSRank($x)");
  const auto again = session.compile("CSRank($x)");
  ASSERT_TRUE(first.has_value() && again.has_value());
  // Compiling the same text twice returns the same shared object from the session's cache.
  EXPECT_EQ(first->get(), again->get());
  EXPECT_EQ(RootKind::of(**first), RootKind::cs_unary(0));
  EXPECT_EQ(RootKind::of(**session.compile("CSScale($x, 2)")), RootKind::cs_scale(2.0));
  EXPECT_EQ(RootKind::of(**session.compile("CSScale($x)")), RootKind::cs_scale(1.0));
  EXPECT_EQ(RootKind::of(**session.compile("CSZscore($x)")), RootKind::cs_unary(6));
  // A cross-section operator that is not the root leaves the whole expression classified as a time
  // series.
  EXPECT_TRUE(RootKind::of(**session.compile("CSRank($x) * 2")).is_time_series());
  EXPECT_FALSE(session.compile("Nope($x)").has_value());

  SessionConfig bare;
  bare.register_operators = false;
  // Without operator registration the registry is empty and its version stays 0.
  const FactorSession empty(Panel{}, bare);
  EXPECT_TRUE(empty.registry.infos.empty());
  EXPECT_EQ(empty.registry.version, 0u);
}

TEST(CrossSectionPass, RankMatchesCountingBelowAndEqualOnRandomDates) {
  // Values from a small set (many exact ties), both zeros, infinities, negatives and wide magnitudes.
  const double pool[] = {-std::numeric_limits<double>::infinity(), -1e300, -2.5, -1.0, -0.0, 0.0, 1e-300,
                         0.1, 0.30000000000000004, 0.3, 7.0, 1e300, std::numeric_limits<double>::infinity()};
  std::mt19937_64 rng(11);
  for (std::size_t n : {2u, 3u, 17u, 300u, 1000u}) {
    std::vector<double> values(n);
    for (double& v : values) {
      // Values that are not from the pool are multiples of 1/8 in [-125, 125], giving many exact
      // ties among wide magnitudes, both zeros and infinities.
      v = rng() % 3 == 0 ? pool[rng() % std::size(pool)] : static_cast<double>(static_cast<int>(rng() % 2001) - 1000) / 8.0;
    }
    std::vector<double> ranked = values;
    apply_root_rule(RootKind::cs_unary(0), ranked);
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t below = 0, equal = 0;
      for (double w : values) {
        below += w < values[i];
        equal += w == values[i];
      }
      // The numerator is a half-integer far below 2^53 and so is exact, which leaves only the
      // division to round; that is why exact equality is expected.
      const double want = (static_cast<double>(equal + 1) * 0.5 + static_cast<double>(below)) / static_cast<double>(n);
      ASSERT_EQ(ranked[i], want) << "n " << n << " value " << values[i];
    }
  }
}
