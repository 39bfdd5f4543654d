/*
 * Groups row positions by instrument, either by hashing symbol texts or by counting dictionary
 * keys. Both builders first reject batches over the row limit, so every position fits in uint32_t.
 * Each group lists its rows in ascending order.
 */
#include "utils/common/symbol_index.h"

#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/format.h"
#include "utils/common/row_limit.h"

namespace lirn {

UtilsError dictionary_key_error(std::size_t row, std::int32_t key, std::size_t dictionary_length) {
  return UtilsError::schema(
      fmt("symbol dictionary key {} at row {} is outside the dictionary of length {}", key, row, dictionary_length));
}

UtilsResult<SymbolIndex> SymbolIndex::from_utf8(const Utf8Strings& symbols) {
  const std::size_t n = symbols.size();
  if (auto ok = check_row_limit(n); !ok) return fail(ok.error());
  std::vector<Group> groups;
  // Maps each distinct text, viewed in the column's own data buffer, to its group index.
  std::unordered_map<std::string_view, std::uint32_t> group_of;
  std::string_view previous;
  std::uint32_t g = 0;
  for (std::size_t r = 0; r < n; ++r) {
    const std::string_view text = symbols.at(r);
    // Rows of one instrument often come together: a repeat of the previous text needs no look-up.
    if (r == 0 || text != previous) {
      // try_emplace offers the next group index. If the text is already known, its existing index
      // is kept and no group is added.
      auto [it, inserted] = group_of.try_emplace(text, static_cast<std::uint32_t>(groups.size()));
      if (inserted) groups.emplace_back();
      g = it->second;
      previous = text;
    }
    groups[g].push_back(static_cast<std::uint32_t>(r));
  }
  return SymbolIndex(std::move(groups));
}

UtilsResult<SymbolIndex> SymbolIndex::from_dictionary(std::span<const std::int32_t> keys,
                                                      std::size_t dictionary_length) {
  const std::size_t n = keys.size();
  if (auto ok = check_row_limit(n); !ok) return fail(ok.error());
  // Every key is validated before any counting, so the counts and groups below are indexed only in
  // range.
  for (std::size_t r = 0; r < n; ++r) {
    if (keys[r] < 0 || static_cast<std::size_t>(keys[r]) >= dictionary_length) {
      return fail(dictionary_key_error(r, keys[r], dictionary_length));
    }
  }
  // Counting first lets each group reserve its exact size before the rows are appended.
  std::vector<std::uint32_t> counts(dictionary_length, 0);
  for (std::int32_t key : keys) ++counts[static_cast<std::size_t>(key)];
  std::vector<Group> groups(dictionary_length);
  for (std::size_t g = 0; g < dictionary_length; ++g) groups[g].reserve(counts[g]);
  for (std::size_t r = 0; r < n; ++r) groups[static_cast<std::size_t>(keys[r])].push_back(static_cast<std::uint32_t>(r));
  // Dropping the unused entries shifts later groups down, so a group's number is not necessarily
  // its dictionary key.
  std::erase_if(groups, [](const Group& g) { return g.empty(); });
  return SymbolIndex(std::move(groups));
}

}  // namespace lirn
