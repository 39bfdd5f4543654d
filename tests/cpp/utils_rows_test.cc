/*
 * Tests the row utilities: UtilsError texts and the row-count limit, SymbolIndex grouping from
 * UTF-8 or dictionary symbols, DateRanges over sorted dates, gather_rows and scatter_rows by row
 * position, and the date-then-symbol sort check on both the plain and the dictionary path. The
 * Strings helper builds an Arrow-style column of end offsets over one byte buffer, so cases can be
 * written as plain strings and viewed from a slice.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/fault.h"
#include "utils/common/date_ranges.h"
#include "utils/common/row_gather.h"
#include "utils/common/row_limit.h"
#include "utils/common/sort_check.h"
#include "utils/common/symbol_index.h"
#include "utils/common/utils_error.h"

using namespace lirn;

namespace {

// An Arrow-shaped Utf8 column built from texts, optionally viewed from a slice offset.
struct Strings {
  // Starts with one 0 and gains an end offset per text, so n texts give n + 1 offsets and text i
  // is data[offsets[i], offsets[i + 1]).
  std::vector<std::int32_t> offsets{0};
  std::string data;
  explicit Strings(const std::vector<std::string>& texts) {
    for (const auto& t : texts) {
      data += t;
      offsets.push_back(static_cast<std::int32_t>(data.size()));
    }
  }
  Utf8Strings view(std::size_t offset = 0) const {
    // A slice cuts only the offsets, and the byte pointer stays at the buffer start. Row 0 of
    // view(1) over {"skip", "B"} therefore spans bytes 4 to 5.
    return Utf8Strings{std::span<const std::int32_t>(offsets).subspan(offset), data.data()};
  }
};

using Groups = std::vector<std::vector<std::uint32_t>>;

}  // namespace

TEST(UtilsError, DisplayTexts) {
  EXPECT_EQ(UtilsError::invalid_parameter("x must be > 0").display(), "invalid parameter: x must be > 0");
  EXPECT_EQ(UtilsError::series_too_short(10, 20).display(), "series length 10 must be greater than m3 20");
  EXPECT_EQ(UtilsError::schema("dt must be sorted non-decreasing").display(),
            "schema error: dt must be sorted non-decreasing");
  EXPECT_EQ(UtilsError::message("df must be sorted by dt, symbol").display(), "df must be sorted by dt, symbol");
  // 0xFFFFFFFF rows are accepted and one more is a Schema error, so every row fits the
  // std::uint32_t positions used below.
  EXPECT_EQ(check_row_limit(0xFFFFFFFFull).has_value(), true);
  EXPECT_EQ(check_row_limit(0x100000000ull).error().kind(), UtilsError::Kind::Schema);
}

TEST(SymbolIndex, Utf8GroupsInFirstAppearanceOrder) {
  Strings s({"B", "A", "B", "C", "A"});
  EXPECT_EQ(SymbolIndex::from_utf8(s.view())->groups(), (Groups{{0, 2}, {1, 4}, {3}}));
  // A sliced column: rows count from the slice start.
  Strings t({"skip", "B", "", "B", ""});
  EXPECT_EQ(SymbolIndex::from_utf8(t.view(1))->groups(), (Groups{{0, 2}, {1, 3}}));
  // Runs of one text, an empty text first.
  Strings runs({"", "", "A", "A", "", "A"});
  EXPECT_EQ(SymbolIndex::from_utf8(runs.view())->groups(), (Groups{{0, 1, 4}, {2, 3, 5}}));
  // Strings({}) still holds its lone 0 offset and so has zero rows; both it and a default
  // Utf8Strings give an empty index.
  EXPECT_EQ(SymbolIndex::from_utf8(Strings({}).view())->size(), 0u);
  EXPECT_EQ(SymbolIndex::from_utf8(Utf8Strings{})->size(), 0u);
}

TEST(SymbolIndex, DictionaryGroupsInDictionaryOrder) {
  const std::vector<std::int32_t> keys{2, 0, 2};
  // Dictionary groups follow key order, not first appearance: key 0 (row 1) comes before key 2
  // (rows 0 and 2), and the unused key 1 makes no group.
  EXPECT_EQ(SymbolIndex::from_dictionary(keys, 3)->groups(), (Groups{{1}, {0, 2}}));
  // Entries 0 and 1 hold equal texts in the dictionary but stay apart.
  const std::vector<std::int32_t> dup{1, 0, 1, 0};
  EXPECT_EQ(SymbolIndex::from_dictionary(dup, 2)->groups(), (Groups{{1, 3}, {0, 2}}));
  // 3 equals the dictionary size, so it and -1 are both out of range and give a Schema error
  // instead of an index.
  for (std::int32_t bad : {3, -1}) {
    const std::vector<std::int32_t> k{0, bad};
    const auto r = SymbolIndex::from_dictionary(k, 3);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), UtilsError::Kind::Schema);
  }
}

TEST(DateRanges, RunsOfEqualDates) {
  using R = std::vector<DateRange>;
  const std::vector<std::int64_t> dt{5, 5, 7, 7, 7};
  // Ranges are half-open row spans: dates 5, 5, 7, 7, 7 give [0, 2) and [2, 5).
  EXPECT_EQ(DateRanges::from_dt(dt)->ranges(), (R{{0, 2}, {2, 5}}));
  EXPECT_EQ(DateRanges::from_dt(std::vector<std::int64_t>{9})->ranges(), (R{{0, 1}}));
  EXPECT_EQ(DateRanges::from_dt({})->size(), 0u);
  const std::vector<std::int64_t> extremes{INT64_MIN, -1, 0, INT64_MAX};
  EXPECT_EQ(DateRanges::from_dt(extremes)->size(), 4u);
  for (const auto& bad : {std::vector<std::int64_t>{5, 4}, std::vector<std::int64_t>{1, 1, 2, 0}}) {
    EXPECT_EQ(DateRanges::from_dt(bad).error(), UtilsError::schema("dt must be sorted non-decreasing"));
  }
}

TEST(RowGather, GatherAndScatter) {
  const std::vector<double> col{10, 11, 12, 13};
  const std::vector<std::uint32_t> pos{3, 0, 2};
  EXPECT_EQ(gather_rows(col, pos), (std::vector<double>{13, 10, 12}));
  const std::vector<std::uint32_t> outside{4};
  // A position outside the column throws InternalFault rather than returning a UtilsError.
  EXPECT_THROW(gather_rows(col, outside), InternalFault);

  std::vector<std::pair<std::vector<std::uint32_t>, std::vector<double>>> groups{
      {{0, 2}, {0.5, -0.5}}, {{1, 3}, {1.0, 2.0}}};
  EXPECT_EQ(scatter_rows(4, groups), (std::vector<double>{0.5, 1.0, -0.5, 2.0}));
  // Rows no group covers stay 0; a shorter value list writes only its own length.
  std::vector<std::pair<std::vector<std::uint32_t>, std::vector<double>>> partial{{{1, 2}, {7.0}}};
  EXPECT_EQ(scatter_rows(3, partial), (std::vector<double>{0.0, 7.0, 0.0}));
  std::vector<std::pair<std::vector<std::uint32_t>, std::vector<double>>> beyond{{{3}, {1.0}}};
  EXPECT_THROW(scatter_rows(3, beyond), InternalFault);
}

TEST(SortCheck, OrderByDtThenSymbolBytes) {
  const UtilsError unsorted = UtilsError::message("df must be sorted by dt, symbol");
  const struct {
    std::vector<std::int64_t> dt;
    std::vector<std::string> sym;
    // Symbols compare byte by byte only within one date: "ab" sorts before "b", and a later date
    // may restart at any symbol.
    bool ok;
  } cases[] = {
      {{1, 1}, {"b", "a"}, false},  {{1, 1}, {"a", "a"}, true},   {{1, 1}, {"ab", "b"}, true},
      {{1, 1}, {"b", "ab"}, false}, {{2, 1}, {"a", "z"}, false},  {{1, 2}, {"z", "a"}, true},
      {{1}, {"z"}, true},           {{}, {}, true},
      // Bytes compare unsigned: a lead byte of a multi-byte UTF-8 character sorts after ASCII.
      {{1, 1}, {"z", "\xc3\xa9"}, true}, {{1, 1}, {"\xc3\xa9", "z"}, false},
      {{1, 1, 1, 2, 2}, {"a", "b", "c", "a", "a"}, true},
  };
  for (const auto& c : cases) {
    Strings s(c.sym);
    // The dictionary path: the texts become a dictionary with a duplicate entry, keys point at it.
    std::vector<std::string> dict_texts(c.sym.rbegin(), c.sym.rend());
    // Each text appears twice in the dictionary, first in the reversed copy and then in the
    // forward copy, and the keys alternate between the copies, so the dictionary check must
    // compare texts, not keys. For {"b", "a"} the dictionary is {"a", "b", "b", "a"} and the keys
    // are 2 and 0.
    dict_texts.insert(dict_texts.end(), c.sym.begin(), c.sym.end());
    Strings dict(dict_texts);
    std::vector<std::int32_t> keys;
    for (std::size_t i = 0; i < c.sym.size(); ++i) {
      // Odd rows take index n - 1 - i in the reversed copy and even rows take n + i in the forward
      // copy; both entries hold sym[i].
      keys.push_back(static_cast<std::int32_t>(i % 2 ? c.sym.size() - 1 - i : c.sym.size() + i));
    }
    const auto plain = check_sorted_dt_symbol(s.view(), c.dt);
    const auto via_dict = check_sorted_dt_symbol_dict(keys, dict.view(), c.dt);
    EXPECT_EQ(plain.has_value(), c.ok) << c.sym.size();
    EXPECT_EQ(via_dict.has_value(), c.ok) << c.sym.size();
    if (!c.ok) {
      EXPECT_EQ(plain.error(), unsorted);
      EXPECT_EQ(via_dict.error(), unsorted);
    }
  }
}

TEST(SortCheck, LengthMismatchAndBadKeys) {
  const UtilsError mismatch = UtilsError::schema("symbols and dt length mismatch");
  Strings s({"a", "b"});
  const std::vector<std::int64_t> dt3{1, 1, 1};
  // Length is checked before order, on both paths, with one shared message.
  EXPECT_EQ(check_sorted_dt_symbol(s.view(), dt3).error(), mismatch);
  const std::vector<std::int32_t> keys2{0, 1};
  EXPECT_EQ(check_sorted_dt_symbol_dict(keys2, s.view(), dt3).error(), mismatch);
  // A key outside the dictionary (as a null slot may hold) is a schema error, not a crash.
  const std::vector<std::int32_t> bad{0, 7};
  const std::vector<std::int64_t> dt2{1, 2};
  EXPECT_EQ(check_sorted_dt_symbol_dict(bad, s.view(), dt2).error().kind(), UtilsError::Kind::Schema);
}
