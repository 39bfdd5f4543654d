// Unicode text services: UTF-8 decoding, character classes, casing, trimming and case-insensitive string keys.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace lirn {

// Decodes UTF-8 into code points; a malformed sequence decodes to U+FFFD, one per bad byte.
std::u32string decode_utf8(std::string_view text);
// Decodes the code point at text[i] and moves i past it (i must be below the size).
char32_t decode_next(std::string_view text, std::size_t& i);
// Whether the bytes are well-formed UTF-8 (no overlong form, no surrogate, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);
// "column '{}' value at row {} is not valid UTF-8": how an input column's text that is not UTF-8 is refused.
std::string invalid_utf8_message(std::string_view column, std::size_t row);
// Number of code points that decode_utf8 would produce.
std::size_t count_code_points(std::string_view text);
void append_utf8(std::string& out, char32_t cp);
std::string encode_utf8(std::u32string_view cps);

// Unicode properties (ASCII answered directly, the rest through ICU).
bool is_alphabetic(char32_t cp);     // the Alphabetic property
bool is_numeric_char(char32_t cp);   // general category Nd, Nl or No
bool is_white_space(char32_t cp);    // the White_Space property

// The text without leading and trailing Unicode white space (a view into the argument).
std::string_view trim_unicode(std::string_view text);

// Full Unicode case mappings (lengths may change, e.g. "ß" upper-cases to "SS").
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
std::string case_fold(std::string_view text);

// Keys compared without regard to case: ASCII letters folded directly, other text by full case folding.
bool equals_ignore_case(std::string_view a, std::string_view b);
std::size_t hash_ignore_case(std::string_view text);

struct CaseInsensitiveHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return hash_ignore_case(s); }
};
struct CaseInsensitiveEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return equals_ignore_case(a, b); }
};

template <class V>
using CaseInsensitiveMap = std::unordered_map<std::string, V, CaseInsensitiveHash, CaseInsensitiveEqual>;
using CaseInsensitiveSet = std::unordered_set<std::string, CaseInsensitiveHash, CaseInsensitiveEqual>;

}  // namespace lirn
