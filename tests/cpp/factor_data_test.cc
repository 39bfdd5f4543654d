/*
 * Tests the per-instrument column store: building it from owned columns or borrowed spans with a
 * length check against the dates, and reading columns by a name that is trimmed, stripped of its
 * dollar prefix and compared without case. A FieldLookup must answer exactly as get_field does
 * while it is reused across instruments and across shared field indexes that come and go.
 * Instruments in a Panel are also found by name without regard to case, but blanks still count.
 */
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <span>
#include <utility>
#include <vector>

#include "data/factor_data.h"

using namespace lirn;

namespace {
// Day i is i * 86,400,000,000,000 ns from epoch zero, that is one day apart.
std::vector<DateTime> dates(std::size_t n) {
  std::vector<DateTime> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(DateTime::from_nanos(static_cast<std::int64_t>(i) * 86'400'000'000'000));
  return out;
}
}  // namespace

// The cases show that up to two leading dollars go ("$$$x" keeps one) and that blanks are trimmed
// around the dollar, but a dollar after such a blank stays (" $ $x" gives "$x"); Unicode spaces
// count as blanks.
TEST(NormalizeFieldName, TrimsAndDropsOneDollarPrefix) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {" $$close ", "close"}, {"$ close", "close"},   {"$$$x", "$x"},       {"$", ""},
      {"", ""},               {"close", "close"},     {"\u3000$vol\u00A0", "vol"},  // Unicode white space
      {"$$", ""},             {" $ $x", "$x"},        {"收盘价", "收盘价"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_field_name(c.in), c.out) << c.in;
}

// Empty dates with no fields is a valid, empty instrument.
TEST(FactorData, CreateChecksColumnLengths) {
  EXPECT_TRUE(FactorData::create({}, {}).has_value());

  FieldMap fields;
  fields["x"] = {1.0, 2.0};
  const auto bad = FactorData::create(dates(3), std::move(fields));
  ASSERT_FALSE(bad.has_value());
  // The error names the offending field and both lengths under the "FactorData::new" label.
  EXPECT_EQ(bad.error().display(), "argument error in FactorData::new: field 'x' has length 2 but dates has length 3");

  FieldMap ok;
  ok["close"] = {1.0, 2.0, 3.0};
  ok["Vol"] = {4.0, 5.0, 6.0};
  const auto data = FactorData::create(dates(3), std::move(ok));
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(data->rows(), 3u);
}

// Spans are borrowed from `storage`; the shared owner passed to view keeps the block alive after
// the test drops its own reference.
TEST(FactorData, ViewsColumnsItsOwnerKeepsAlive) {
  auto storage = std::make_shared<std::vector<double>>(std::vector<double>{1.0, 2.0, 3.0, 4.0});
  const auto days = dates(2);
  FieldViews fields;
  // subspan(2) makes x read {3, 4}, so row 1 below is 4.0.
  fields.emplace("x", std::span<const double>(*storage).subspan(2));
  auto data = FactorData::view(days, std::move(fields), storage);
  ASSERT_TRUE(data.has_value());
  storage.reset();  // the view holds the block
  EXPECT_EQ(data->get_field("$X")->data()[1], 4.0);
  EXPECT_EQ(data->dates().data(), days.data());  // read in place, not copied

  FieldViews short_field;
  short_field.emplace("y", std::span<const double>());
  // view applies the same length check, and the same error label, as create.
  EXPECT_EQ(FactorData::view(days, std::move(short_field), nullptr).error().display(),
            "argument error in FactorData::new: field 'y' has length 0 but dates has length 2");
}

// "Straße" is found through "$STRASSE", so matching uses full case folding, not per-character
// lower-casing.
TEST(FactorData, GetFieldNormalisesAndIgnoresCase) {
  FieldMap fields;
  fields["close"] = {1.0, 2.0};
  fields["Straße"] = {3.0, 4.0};
  const auto data = *FactorData::create(dates(2), std::move(fields));
  const struct {
    const char* name;
    double first;      // 0 marks an expected error
    const char* error;
  } cases[] = {
      {"$CLOSE", 1.0, nullptr},
      {" $$Close ", 1.0, nullptr},
      {"close", 1.0, nullptr},
      {"$STRASSE", 3.0, nullptr},  // full case folding: ß ~ ss
      {"$clos", 0, "field not found: clos"},
      {" $ missing ", 0, "field not found: missing"},
      {"$", 0, "field not found: "},
  };
  // A null error pointer marks a case that must succeed.
  for (const auto& c : cases) {
    const auto got = data.get_field(c.name);
    if (c.error) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().display(), c.error);
    } else {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ((*got)[0], c.first);
    }
  }
  // A view of the stored column, not a copy.
  EXPECT_EQ(data.get_field("close")->data(), data.fields().find("close")->second.data());
  // The error gives the normalised name, without the dollar.
  EXPECT_EQ(FactorData().get_field("$x").error().display(), "field not found: x");
}

// One lookup serves instrument after instrument: every answer is the one get_field gives for the
// instrument at hand, whether the instruments share an index or not, and after an index is freed and
// another (with the same names at other positions) takes its place.
TEST(FieldLookup, AnswersAsGetFieldAcrossInstrumentsAndIndexes) {
  // All columns live in one block of 24 values 1 .. 24; instrument i's column c is the two values
  // at offset 12 * i + 2 * c, so instrument 1, column 2 reads 17, 18.
  const auto days = dates(2);
  const auto block = std::make_shared<std::vector<double>>(24);
  std::iota(block->begin(), block->end(), 1.0);
  const std::span<const double> all(*block);
  // Two instruments share one FieldIndex that maps each name to a position in their own list of
  // spans.
  const auto panel_of = [&](std::vector<std::pair<const char*, std::size_t>> names) {
    auto index = std::make_shared<FieldIndex>();
    for (const auto& [name, position] : names) index->emplace(name, position);
    std::vector<FactorData> instruments;
    for (std::size_t i = 0; i < 2; ++i) {
      std::vector<std::span<const double>> columns;
      for (std::size_t c = 0; c < names.size(); ++c) columns.push_back(all.subspan(12 * i + 2 * c, 2));
      instruments.push_back(*FactorData::view(days, index, std::move(columns), block));
    }
    return instruments;
  };
  // Case and prefix variants of stored names, a missing name, a bare dollar, and "$e" / "$F",
  // which exist only in the last panel.
  const char* names[] = {"$close", "$CLOSE", " $$vol", "$vol", "$missing", "$", "close", "$e", "$F"};
  // One lookup serves every check, so what it keeps between calls must not leak from one
  // instrument or index into another.
  FieldLookup lookup;
  const auto check = [&](const std::vector<FactorData>& instruments) {
    // A second round asks again after the first has left whatever the lookup keeps.
    for (int round = 0; round < 2; ++round) {
      for (const FactorData& data : instruments) {
        for (const char* name : names) {
          const auto want = data.get_field(name);
          const auto got = lookup.get(data, name);
          ASSERT_EQ(got.has_value(), want.has_value()) << name;
          if (want) {
            // The same data pointer, not just equal values: the answer must be the stored column.
            EXPECT_EQ(got->data(), want->data()) << name;
            EXPECT_EQ(got->size(), want->size()) << name;
          } else {
            EXPECT_EQ(got.error().display(), want.error().display()) << name;
          }
        }
      }
    }
  };
  check(panel_of({{"close", 0}, {"vol", 1}}));
  check(panel_of({{"vol", 0}, {"close", 1}}));  // the first index is gone; the positions are swapped
  auto first = panel_of({{"close", 0}, {"vol", 1}});
  // The second index spells the names in other cases and orders and maps them to other positions.
  auto second = panel_of({{"Vol", 1}, {"CLOSE", 0}, {"high", 2}});
  check({first[0], second[1], first[1], second[0]});  // two indexes in turns
  check({FactorData(), first[0], FactorData()});      // an instrument without fields
  // More columns than an instrument holds in itself.
  check(panel_of({{"a", 3}, {"b", 1}, {"close", 5}, {"vol", 0}, {"e", 4}, {"f", 2}}));
}

// "éco" finding "ÉCO" shows case is ignored beyond ASCII; " aapl" fails because the leading blank
// is kept, and the error repeats the name as given.
TEST(FindInstrument, IgnoresCaseButNotBlanks) {
  Panel panel;
  FieldMap f;
  f["x"] = {7.0};
  panel.emplace("AAPL", *FactorData::create(dates(1), std::move(f)));
  panel.emplace("ÉCO", *FactorData::create({}, {}));

  ASSERT_TRUE(find_instrument(panel, "aapl").has_value());
  EXPECT_EQ((*find_instrument(panel, "aapl"))->rows(), 1u);
  EXPECT_TRUE(find_instrument(panel, "éco").has_value());
  const auto blank = find_instrument(panel, " aapl");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().display(), "instrument not found:  aapl");
  EXPECT_EQ(find_instrument(Panel{}, "X").error().display(), "instrument not found: X");
}

// emplace reports false in `second` for a key that differs only in case.
TEST(Panel, KeysDifferingOnlyInCaseAreOneKey) {
  Panel panel;
  EXPECT_TRUE(panel.emplace("abc", FactorData()).second);
  EXPECT_FALSE(panel.emplace("ABC", FactorData()).second);
  EXPECT_EQ(panel.begin()->first, "abc");  // the first spelling is kept
}
