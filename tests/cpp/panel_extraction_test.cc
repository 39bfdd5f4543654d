// Splitting imported batches into a Panel: key columns, field selection and conversion, grouping, errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "arrow_fixture.h"
#include "session/panel_extraction.h"

namespace lirn {
namespace {

using arrow_fixture::BatchBuilder;

// Copies one field of one instrument into a vector. When the field is missing, it records a test
// failure and returns an empty vector.
std::vector<double> field_of(const Panel& panel, const std::string& symbol, const std::string& name) {
  auto data = find_instrument(panel, symbol);
  EXPECT_TRUE(data.has_value()) << symbol;
  auto column = (*data)->get_field(name);
  EXPECT_TRUE(column.has_value()) << symbol << " " << name;
  return column ? std::vector<double>(column->begin(), column->end()) : std::vector<double>{};
}

// Gives one instrument's dates as nanoseconds since the epoch, so they can be compared exactly.
std::vector<std::int64_t> nanos_of(const Panel& panel, const std::string& symbol) {
  std::vector<std::int64_t> out;
  for (DateTime d : (*find_instrument(panel, symbol))->dates()) out.push_back(d.nanos_since_epoch());
  return out;
}

// Compares element by element with NaN matching NaN, so slots converted from nulls can be
// compared.
bool same(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
  return true;
}

TEST(PanelExtractionTest, GroupsRowsOfSeveralBatchesByInstrumentInInputOrder) {
  // 2^53 + 1 has no exact double, so the expected vol value below is static_cast<double>(big)
  // rather than the integer itself.
  const std::int64_t big = (std::int64_t{1} << 53) + 1;
  // Format strings are Arrow's: tsn: is a nanosecond timestamp, g double, l int64, f float, L
  // uint64, c int8, b boolean, e half float and tdD date32. The double, int64, float, uint64 and
  // int8 columns become fields. The boolean, half-float, date32, string and dictionary columns are
  // left out, as the last loop checks.
  auto first = BatchBuilder(3)
                   .fixed<std::int64_t>("dt", "tsn:", {30, 10, 20})
                   .utf8("symbol", {"B", "A", "B"})
                   .fixed<double>("$close", "g", {1.5, 2.5, 3.5}, {true, false, true})
                   .fixed<std::int64_t>(" $$vol ", "l", {big, 7, -3})
                   .fixed<float>("Close", "f", {0.1f, 0.2f, 0.3f})
                   .fixed<std::uint64_t>("u", "L", {std::numeric_limits<std::uint64_t>::max(), 0, 1})
                   .fixed<std::int8_t>("i8", "c", {-128, 0, 127})
                   .fixed<std::uint8_t>("flag", "b", {1, 0, 1})
                   .fixed<std::uint16_t>("half", "e", {0, 0, 0})
                   .fixed<std::int32_t>("day", "tdD", {0, 1, 2})
                   .utf8("note", {"x", "y", "z"})
                   .dictionary_f64("coded", {0, 1, 0}, {4.0, 5.0});
  // The second batch is built with the first batch's schema, so both batches share one.
  auto schema = first.schema();
  auto second = BatchBuilder(2)
                    .fixed<std::int64_t>("dt", "tsn:", {5, 40})
                    .utf8("symbol", {"A", "B"})
                    .fixed<double>("$close", "g", {9.0, 8.0})
                    .fixed<std::int64_t>(" $$vol ", "l", {1, 2})
                    .fixed<float>("Close", "f", {0.5f, 0.25f})
                    .fixed<std::uint64_t>("u", "L", {5, 6})
                    .fixed<std::int8_t>("i8", "c", {1, 2})
                    .fixed<std::uint8_t>("flag", "b", {0, 0})
                    .fixed<std::uint16_t>("half", "e", {0, 0})
                    .fixed<std::int32_t>("day", "tdD", {3, 4})
                    .utf8("note", {"v", "w"})
                    .dictionary_f64("coded", {1, 1}, {4.0, 5.0});
  std::vector<RecordBatch> batches;
  batches.push_back(first.build(schema));
  batches.push_back(second.build(schema));

  auto panel = extract_panel(batches);
  // ASSERT so that a failed extraction prints its message and stops before the panel is used.
  ASSERT_TRUE(panel.has_value()) << panel.error().display();
  ASSERT_EQ(panel->size(), 2u);
  // Rows stay in input order within each instrument, not sorted by time: B gets 30 and 20 from the
  // first batch, then 40 from the second.
  EXPECT_EQ(nanos_of(*panel, "B"), (std::vector<std::int64_t>{30, 20, 40}));
  EXPECT_EQ(nanos_of(*panel, "A"), (std::vector<std::int64_t>{10, 5}));
  // "$close" and "Close" are one field: the later column's values under the first column's name.
  const auto& fields = (*find_instrument(*panel, "B"))->fields();
  EXPECT_EQ(fields.size(), 4u);  // close, vol, u, i8
  EXPECT_TRUE(fields.find(std::string_view("close")) != fields.end());
  // Field lookup ignores case and returns the name as stored.
  EXPECT_EQ(fields.find(std::string_view("CLOSE"))->first, "close");
  // These are Close's float values widened to double, so the first is 0.1f's double, not 0.1. The
  // null slot of $close plays no part, since its values are replaced.
  EXPECT_TRUE(same(field_of(*panel, "B", "close"), {double(0.1f), double(0.3f), 0.25}));
  // " $$vol " is found as vol, without the surrounding spaces and leading dollar signs.
  EXPECT_TRUE(same(field_of(*panel, "B", "vol"), {static_cast<double>(big), -3, 2}));
  // The uint64 maximum rounds to 2^64 as a double.
  EXPECT_TRUE(same(field_of(*panel, "B", "u"), {18446744073709551616.0, 1, 6}));
  EXPECT_TRUE(same(field_of(*panel, "A", "i8"), {0, 1}));
  for (const char* ignored : {"flag", "half", "day", "note", "coded"})
    EXPECT_FALSE((*find_instrument(*panel, "A"))->get_field(ignored).has_value()) << ignored;
}

TEST(PanelExtractionTest, NullFieldValuesBecomeNaN) {
  auto batch = BatchBuilder(3)
                   .fixed<std::int64_t>("dt", "tss:", {0, 1, 2})
                   .utf8("symbol", {"X", "X", "X"}, /*large=*/true)
                   .fixed<double>("f", "g", {1, 2, 3}, {true, false, true})
                   .fixed<std::int32_t>("n", "i", {4, 5, 6}, {false, true, true})
                   .build();
  // A LargeUtf8 symbol column is accepted, and a null in an int32 column becomes NaN just as a
  // null double does.
  auto panel = extract_panel(std::span(&batch, 1));
  ASSERT_TRUE(panel.has_value()) << panel.error().display();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(same(field_of(*panel, "X", "f"), {1, nan, 3}));
  EXPECT_TRUE(same(field_of(*panel, "X", "n"), {nan, 5, 6}));
}

TEST(PanelExtractionTest, TimestampsOfEveryUnitAndZoneBecomeUtcWallClock) {
  struct Case {
    const char* format;
    std::int64_t value;
    std::int64_t nanos;
  } cases[] = {
      {"tss:", 86'400, 86'400'000'000'000},
      {"tsn:", -1, -1},
      {"tsm:", -1'500, -1'500'000'000},
      {"tsu:UTC", 7, 7'000},
      // 2024-01-02 01:30:00 UTC stays 01:30, not Shanghai's 09:30.
      {"tss:Asia/Shanghai", 1'704'159'000, 1'704'159'000'000'000'000},
  };
  // Each case is one row whose value is scaled to nanoseconds: seconds by 10^9, milliseconds by
  // 10^6, microseconds by 10^3. For example, -1,500 ms gives -1,500,000,000 ns.
  for (const auto& c : cases) {
    auto batch = BatchBuilder(1).fixed<std::int64_t>("dt", c.format, {c.value}).utf8("symbol", {"S"}).build();
    auto panel = extract_panel(std::span(&batch, 1));
    ASSERT_TRUE(panel.has_value()) << c.format;
    EXPECT_EQ(nanos_of(*panel, "S"), (std::vector<std::int64_t>{c.nanos})) << c.format;
  }
  auto batch = BatchBuilder(1).fixed<std::int64_t>("dt", "tss:", {1'704'159'000}).utf8("symbol", {"S"}).build();
  const DateTime d = (*find_instrument(*extract_panel(std::span(&batch, 1)), "S"))->dates()[0];
  EXPECT_EQ(format_ymd(d), "2024-01-02");
  // 5,400 seconds is one hour thirty minutes into the UTC day.
  EXPECT_EQ(d.seconds_of_day(), 5'400u);
}

TEST(PanelExtractionTest, RefusesBadKeyColumnsInOrder) {
  struct Case {
    const char* what;
    BatchBuilder batch;
    const char* message;
  };
  // Builds a batch with a dt column of the given format, values and validity; each case then adds
  // its symbol column.
  auto dt = [](const char* format, std::vector<std::int64_t> v = {0, 0}, std::vector<bool> valid = {}) {
    return BatchBuilder(static_cast<std::int64_t>(v.size())).fixed<std::int64_t>("dt", format, v, valid);
  };
  std::vector<Case> cases;
  // Key columns are matched by exact name, so "DT" and "Symbol" are not found, unlike field names,
  // which ignore case.
  cases.push_back({"no dt", BatchBuilder(2).utf8("symbol", {"a", "b"}).fixed<std::int64_t>("DT", "tsn:", {0, 0}),
                   "evaluation error: column 'dt' not found"});
  cases.push_back({"no symbol", dt("tsn:").utf8("Symbol", {"a", "b"}), "evaluation error: column 'symbol' not found"});
  // With both key columns mistyped, the symbol column is blamed, so its type is checked before
  // dt's.
  cases.push_back({"both mistyped", dt("l").fixed<std::int64_t>("symbol", "l", {1, 2}),
                   "evaluation error: symbol column must be string type (Utf8 or LargeUtf8)"});
  cases.push_back({"dictionary symbol", dt("tsn:").dictionary_f64("symbol", {0, 0}, {1}),
                   "evaluation error: symbol column must be string type (Utf8 or LargeUtf8)"});
  cases.push_back({"date32 dt", BatchBuilder(2).fixed<std::int32_t>("dt", "tdD", {0, 0}).utf8("symbol", {"a", "b"}),
                   "evaluation error: date column must be timestamp type"});
  cases.push_back({"null symbol", dt("tsn:").utf8("symbol", {"a", ""}, false, {true, false}),
                   "evaluation error: column 'symbol' contains null values"});
  cases.push_back({"null dt", dt("tsn:", {0, 0}, {true, false}).utf8("symbol", {"a", "b"}),
                   "evaluation error: column 'dt' contains null values"});
  // 10^10 seconds is 10^19 ns, beyond what int64 nanoseconds hold. The message gives the raw value
  // and its row.
  cases.push_back({"dt beyond the nanosecond range", dt("tss:", {0, 10'000'000'000}).utf8("symbol", {"a", "b"}),
                   "evaluation error: column 'dt' value 10000000000 at row 1 is outside the nanosecond range "
                   "(1677-09-21 to 2262-04-11)"});
  // Instruments that differ only in case are refused and named in order of first appearance, 'Ab'
  // before 'aB'.
  cases.push_back({"names equal but for case", dt("tsn:", {0, 0, 0}).utf8("symbol", {"Ab", "x", "aB"}),
                   "evaluation error: instruments 'Ab' and 'aB' differ only in case; write each instrument's name "
                   "one way"});
  for (auto& c : cases) {
    RecordBatch batch = c.batch.build();
    auto panel = extract_panel(std::span(&batch, 1));
    ASSERT_FALSE(panel.has_value()) << c.what;
    EXPECT_EQ(panel.error().display(), c.message) << c.what;
  }
}

TEST(PanelExtractionTest, EmptyBatchAndKeyOnlyBatch) {
  // A batch without rows yields an empty panel rather than an error.
  auto empty = BatchBuilder(0).fixed<std::int64_t>("dt", "tsn:", {}).utf8("symbol", {}).fixed<double>("x", "g", {}).build();
  auto panel = extract_panel(std::span(&empty, 1));
  ASSERT_TRUE(panel.has_value());
  EXPECT_TRUE(panel->empty());

  auto keys = BatchBuilder(2).fixed<std::int64_t>("dt", "tsn:", {1, 1}).utf8("symbol", {"Z", "Z"}).build();
  panel = extract_panel(std::span(&keys, 1));
  ASSERT_TRUE(panel.has_value());
  // Instrument lookup ignores case: "z" finds Z, which has dates but no fields.
  EXPECT_TRUE((*find_instrument(*panel, "z"))->fields().empty());
  EXPECT_EQ(nanos_of(*panel, "Z"), (std::vector<std::int64_t>{1, 1}));  // duplicates stay
}

// Rows already grouped by instrument, the instruments in byte order of their names and each inside one
// batch: a column of doubles whose null slots hold NaN (as pyarrow leaves them) is read where it lies.
// Any other layout or column is gathered, with the same values.
TEST(PanelExtractionTest, InstrumentMajorColumnsAreReadInPlace) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> symbols;  // by batch
    bool in_place;
  } cases[] = {
      {"grouped and ordered", {{"A", "A", "B", "C", "C", "C"}}, true},
      {"over two batches", {{"A", "A", "B"}, {"C", "C", "C"}}, true},
      {"an instrument split by a batch", {{"A", "A", "B", "C"}, {"C", "C"}}, false},
      {"instruments out of name order", {{"B", "A", "A", "C", "C", "C"}}, false},
      {"an instrument's rows apart", {{"A", "B", "A", "C", "C", "C"}}, false},
      {"long runs", {[] {
         // 140 rows of A then 70 of B, so A's null at row 129 falls inside a long run.
         std::vector<std::string> s(140, "A");
         s.resize(210, "B");
         return s;
       }()},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<RecordBatch> batches;
    std::shared_ptr<const Field> schema;
    // Expected values per instrument: x, and the values of y and z, with NaN at null slots.
    std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> expected;  // x, and y or z
    double value = 0;
    for (const auto& symbols : c.symbols) {
      std::vector<double> x, y, z;  // y and z: nulls in rows 1, 129, ..., over -value in y and NaN in z
      std::vector<bool> valid;
      for (const std::string& symbol : symbols) {
        // value counts rows from 1, so the rows holding values 2, 130, 258 and so on are null.
        const bool null = static_cast<int>(++value) % 128 == 2;
        x.push_back(value);
        y.push_back(-value);
        // y keeps -value under a null slot while z holds NaN there, so only z's buffer already
        // holds the values the field must have.
        z.push_back(null ? nan : -value);
        valid.push_back(!null);
        expected[symbol].first.push_back(value);
        expected[symbol].second.push_back(null ? nan : -value);
      }
      const auto n = static_cast<std::int64_t>(symbols.size());
      std::vector<std::int64_t> stamps(symbols.size(), 0);
      auto builder = BatchBuilder(n)
                         .fixed<std::int64_t>("dt", "tsn:", stamps)
                         .utf8("symbol", symbols)
                         .fixed<double>("x", "g", x)
                         .fixed<double>("y", "g", y, valid)
                         .fixed<double>("z", "g", z, valid);
      // Every batch takes the first batch's schema.
      if (!schema) schema = builder.schema();
      batches.push_back(builder.build(schema));
    }
    auto panel = extract_panel(batches);
    ASSERT_TRUE(panel.has_value()) << panel.error().display();
    const FactorData& a = **find_instrument(*panel, "A");
    const auto read_in_place = [&](const char* field, std::size_t column) {
      // True when A's field points at the first batch's own buffer rather than at a gathered copy.
      return (*a.get_field(field)).data() == batches[0].column(column).values<double>().data();
    };
    EXPECT_EQ(read_in_place("x", 2), c.in_place);
    // y is never read in place, because its null slots hold numbers that must become NaN.
    EXPECT_FALSE(read_in_place("y", 3));
    EXPECT_EQ(read_in_place("z", 4), c.in_place);
    batches.clear();  // the panel keeps what it reads in place
    // With the batches gone, every instrument's values must still match, whichever path built
    // them.
    for (const auto& [symbol, columns] : expected) {
      EXPECT_TRUE(same(field_of(*panel, symbol, "x"), columns.first)) << symbol;
      EXPECT_TRUE(same(field_of(*panel, symbol, "y"), columns.second)) << symbol;
      EXPECT_TRUE(same(field_of(*panel, symbol, "z"), columns.second)) << symbol;
    }
  }
}

// Inputs that list their instruments in a recurring order, row after row, whose rows are gathered without
// sorting them, and look-alikes that must be sorted: a recurring order that names an instrument twice,
// one that changes inside a window, windows cut inside the recurring order.
TEST(PanelExtractionTest, RecurringOrdersKeepEveryInstrumentsRowsInInputOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> cycle, later;  // `later` takes over from row `switch_at` on
    std::size_t switch_at;
  };
  const Case cases[] = {
      {"one order", {"A", "B", "C"}, {}, 0},
      {"an instrument twice in the order", {"A", "B", "C", "B"}, {}, 0},
      {"an instrument again at once", {"A", "A", "B"}, {}, 0},
      {"a listing inside a window", {"A", "B"}, {"A", "C", "B"}, 40'000},
      {"a delisting inside a window", {"A", "C", "B"}, {"C", "B"}, 50'001},
  };
  constexpr std::size_t kRows = 70'001;  // windows of the gather end inside the recurring order
  for (const Case& c : cases) {
    std::vector<std::string> symbols;
    std::vector<std::int64_t> stamps;
    std::map<std::string, std::vector<std::int64_t>> expected;
    for (std::size_t r = 0; r < kRows; ++r) {
      // From row switch_at on, the later cycle applies, starting again at its first entry.
      const bool late = !c.later.empty() && r >= c.switch_at;
      const std::vector<std::string>& cycle = late ? c.later : c.cycle;
      symbols.push_back(cycle[(late ? r - c.switch_at : r) % cycle.size()]);
      stamps.push_back(static_cast<std::int64_t>(r));
      // Each instrument's expected rows are its row indexes, which are also its stamps and its v
      // values.
      expected[symbols.back()].push_back(static_cast<std::int64_t>(r));
    }
    auto batch = BatchBuilder(static_cast<std::int64_t>(kRows))
                     .fixed<std::int64_t>("dt", "tsn:", stamps)
                     .utf8("symbol", symbols)
                     .fixed<std::int64_t>("v", "l", stamps)
                     .build();
    auto panel = extract_panel(std::span(&batch, 1));
    ASSERT_TRUE(panel.has_value()) << panel.error().display();
    // The panel must hold exactly the instruments the input names, no more and no fewer.
    ASSERT_EQ(panel->size(), expected.size()) << c.name;
    for (const auto& [symbol, rows] : expected) {
      EXPECT_EQ(nanos_of(*panel, symbol), rows) << c.name << ": " << symbol;
      // v is int64 in the batch and is read back as doubles.
      EXPECT_EQ(field_of(*panel, symbol, "v"), std::vector<double>(rows.begin(), rows.end())) << c.name << ": " << symbol;
    }
  }
}

// Large enough to be split across the pool in several pieces, some cut inside a batch: instruments that
// recur date after date in a shuffled order, join late, or show up first in a later piece.
TEST(PanelExtractionTest, LargeInputKeepsEveryInstrumentsRowsInInputOrder) {
  constexpr int kDates = 700, kInstruments = 300;
  std::vector<std::string> symbols;
  std::vector<std::int64_t> stamps;
  std::vector<double> values;
  std::uint64_t state = 12345;
  for (int d = 0; d < kDates; ++d) {
    for (int k = 0; k < kInstruments; ++k) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      // k * 7 walks all 300 instruments, since 7 and 300 share no factor. Adding the top four bits
      // of state, 0 to 15, shifts it, so some instruments repeat on a date or miss it.
      const int i = (k * 7 + static_cast<int>(state >> 60)) % kInstruments;  // mostly a recurring order
      // Instruments from 250 up join late: I250 from date 100, I251 from date 200, up to I255 from
      // date 600. From I256 on, the threshold reaches 700, so they never appear.
      if (i >= 250 && d < 100 * (i - 249)) continue;                       // late listings
      symbols.push_back("I" + std::to_string(i));
      stamps.push_back(d);
      values.push_back(static_cast<double>(symbols.size()));
    }
  }
  // One extra row for "late", with a stamp of -1, lying only in the last batch.
  symbols.push_back("late");
  stamps.push_back(-1);
  values.push_back(-1);
  std::map<std::string, std::pair<std::vector<std::int64_t>, std::vector<double>>> expected;
  for (std::size_t r = 0; r < symbols.size(); ++r) {
    expected[symbols[r]].first.push_back(stamps[r]);
    expected[symbols[r]].second.push_back(values[r]);
  }
  // Runs once with Utf8 and once with LargeUtf8 symbol columns.
  for (const bool large : {false, true}) {
    std::vector<RecordBatch> batches;
    std::shared_ptr<const Field> schema;
    // Batches of 90,001 rows, 1 row, 59,998 rows and the rest, so one batch holds a single row.
    const std::size_t cuts[] = {0, 90'001, 90'002, 150'000, symbols.size()};
    for (std::size_t b = 0; b + 1 < std::size(cuts); ++b) {
      // Copies the rows between two cuts out of a whole column.
      auto part = [&](const auto& all) { return std::vector(all.begin() + cuts[b], all.begin() + cuts[b + 1]); };
      auto builder = BatchBuilder(static_cast<std::int64_t>(cuts[b + 1] - cuts[b]))
                         .fixed<std::int64_t>("dt", "tsn:", part(stamps))
                         .utf8("symbol", part(symbols), large)
                         .fixed<double>("v", "g", part(values));
      if (!schema) schema = builder.schema();
      batches.push_back(builder.build(schema));
    }
    auto panel = extract_panel(batches);
    ASSERT_TRUE(panel.has_value()) << panel.error().display();
    // The panel must hold exactly the instruments the input names, whichever batch first shows
    // each one.
    ASSERT_EQ(panel->size(), expected.size());
    for (const auto& [symbol, rows] : expected) {
      EXPECT_EQ(nanos_of(*panel, symbol), rows.first) << symbol << (large ? " (LargeUtf8)" : "");
      EXPECT_EQ(field_of(*panel, symbol, "v"), rows.second) << symbol << (large ? " (LargeUtf8)" : "");
    }
  }

  // Instruments are named in order of first appearance, whichever piece they are found in.
  symbols.back() = "i3";
  auto clash = BatchBuilder(static_cast<std::int64_t>(symbols.size()))
                   .fixed<std::int64_t>("dt", "tsn:", stamps)
                   .utf8("symbol", symbols)
                   .build();
  auto refused = extract_panel(std::span(&clash, 1));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().display().find("instruments 'I3' and 'i3' differ only in case"), std::string::npos)
      << refused.error().display();
}

}  // namespace
}  // namespace lirn
