/*
 * Verifies that rows are ordered by dt and, within one dt, by the bytes of the symbol text. A
 * single pass compares each row with its predecessor. The dictionary variant looks up each key's
 * text and validates the key as it goes.
 */
#include "utils/common/sort_check.h"

#include <string_view>

#include "utils/common/symbol_index.h"

namespace lirn {

namespace {

UtilsError length_mismatch() { return UtilsError::schema("symbols and dt length mismatch"); }
UtilsError unsorted() { return UtilsError::message("df must be sorted by dt, symbol"); }

// std::string_view compares through char_traits<char>, which orders bytes as unsigned char.
bool text_before(std::string_view a, std::string_view b) { return a < b; }

}  // namespace

UtilsStatus check_sorted_dt_symbol(const Utf8Strings& symbols, std::span<const std::int64_t> dt) {
  const std::size_t n = symbols.size();
  if (n != dt.size()) return fail(length_mismatch());
  for (std::size_t i = 1; i < n; ++i) {
    if (dt[i] < dt[i - 1]) return fail(unsorted());
    // Equal texts on the same dt are allowed; only a strictly smaller text fails.
    if (dt[i] == dt[i - 1] && text_before(symbols.at(i), symbols.at(i - 1))) return fail(unsorted());
  }
  return {};
}

UtilsStatus check_sorted_dt_symbol_dict(std::span<const std::int32_t> keys, const Utf8Strings& dictionary,
                                        std::span<const std::int64_t> dt) {
  const std::size_t n = keys.size();
  if (n != dt.size()) return fail(length_mismatch());
  // With zero or one row nothing can be out of order, so no key is looked up or validated.
  if (n < 2) return {};
  const std::size_t dict_len = dictionary.size();
  auto text_of = [&](std::size_t row) -> UtilsResult<std::string_view> {
    const std::int32_t key = keys[row];
    if (key < 0 || static_cast<std::size_t>(key) >= dict_len) return fail(dictionary_key_error(row, key, dict_len));
    return dictionary.at(static_cast<std::size_t>(key));
  };
  auto prev_text = text_of(0);
  if (!prev_text) return fail(prev_text.error());
  for (std::size_t i = 1; i < n; ++i) {
    if (dt[i] < dt[i - 1]) return fail(unsorted());
    // An equal key on the same dt has the same text, so the look-up and comparison are skipped.
    // The key was already validated through the chain back to a looked-up row, and prev_text still
    // holds its text.
    if (dt[i] == dt[i - 1] && keys[i] == keys[i - 1]) continue;
    auto text = text_of(i);
    if (!text) return fail(text.error());
    // When dt rose, the text is still fetched, so every new key is validated and prev_text tracks
    // row i.
    if (dt[i] == dt[i - 1] && text_before(*text, *prev_text)) return fail(unsorted());
    prev_text = text;
  }
  return {};
}

}  // namespace lirn
