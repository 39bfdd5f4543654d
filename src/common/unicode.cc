/*
 * Decodes and validates UTF-8 by hand through one strict decoder, decode_sequence, which
 * decode_next, is_valid_utf8, decode_utf8, count_code_points and trim_unicode all share. A
 * malformed byte becomes U+FFFD and decoding moves on by exactly that one byte. Character classes
 * and case mappings answer ASCII text directly and send the rest to ICU, converting through ICU's
 * UTF-16 strings. Case-insensitive equality and hashing follow the same ASCII-or-fold split, so
 * two keys that compare equal also hash alike.
 */
#include "common/unicode.h"

#include "common/format.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <cstdint>
#include <cstring>

namespace lirn {

namespace {

// Returned by decode_next once for each byte that does not start a well-formed sequence.
constexpr char32_t kReplacement = 0xFFFD;

// An empty string counts as ASCII, so empty text takes the fast ASCII paths below.
bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Only A–Z and a–z move, by 32 (for example 'G' 0x47 becomes 'g' 0x67). Every other byte,
// including the bytes of multi-byte UTF-8, passes through unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

}  // namespace

namespace {

// The length of the well-formed sequence at s[i] (i below the size), with its code point in cp; 0 when
// the bytes there are malformed (a stray or missing continuation byte, an overlong form, a surrogate,
// a code point above U+10FFFF).
std::size_t decode_sequence(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  // The lead bytes 0xC0 and 0xC1 are left out because they could only begin overlong two-byte
  // forms. Bytes 0xF5 and above are left out because they would encode code points past U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    // cp starts with the payload bits of the lead byte. min is the smallest code point that needs
    // this many bytes, and it is used to reject overlong forms.
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // i is below the size, so the subtraction cannot wrap. A sequence cut off by the end of the text
  // is malformed.
  if (len > s.size() - i) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    // Each continuation byte must have the form 10xxxxxx. An ASCII byte or a lead byte here makes
    // the whole sequence malformed.
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // For example, E0 80 80 decodes to 0, which is below 0x800 and so overlong. ED A0 80 gives
  // 0xD800, a surrogate. F4 90 80 80 gives 0x110000, which is above the maximum.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

char32_t decode_next(std::string_view s, std::size_t& i) {
  char32_t cp;
  const std::size_t len = decode_sequence(s, i, cp);
  // Skipping a single byte lets the next byte start afresh. For example, a truncated E2 82 at the
  // end of the text yields two replacements: first the lead byte, whose sequence is too short,
  // then the stray continuation byte.
  if (len == 0) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

bool is_valid_utf8(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Names are mostly ASCII: eight bytes without a high bit are skipped at once.
    if (n - i >= sizeof(std::uint64_t)) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      if ((word & kHighBits) == 0) {
        i += sizeof word;
        continue;
      }
    }
    char32_t cp;
    const std::size_t len = decode_sequence(text, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string invalid_utf8_message(std::string_view column, std::size_t row) {
  return fmt("column '{}' value at row {} is not valid UTF-8", column, row);
}

namespace {

icu::UnicodeString to_icu(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string from_icu(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

// The 64-bit FNV-1a offset basis and prime. hash_ignore_case XORs in each byte and then
// multiplies.
constexpr std::uint64_t kFnvOffset = 1469598103934665603ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

}  // namespace

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  // Each code point takes at least one byte, so the output never holds more entries than the text
  // has bytes.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) out.push_back(decode_next(text, i));
  return out;
}

std::size_t count_code_points(std::string_view text) {
  std::size_t n = 0;
  // n grows once per decode_next call, so each malformed byte counts as one code point, just as
  // decode_utf8 emits one replacement for it.
  for (std::size_t i = 0; i < text.size(); ++n) decode_next(text, i);
  return n;
}

void append_utf8(std::string& out, char32_t cp) {
  // The output length is chosen by the size of cp. For example, U+00E9 takes the two-byte branch:
  // 0xC0 | (0xE9 >> 6) gives 0xC3, and 0x80 | (0xE9 & 0x3F) gives 0xA9.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view cps) {
  std::string out;
  // One byte per code point is only a lower bound. Longer encodings grow the string further.
  out.reserve(cps.size());
  for (char32_t cp : cps) append_utf8(out, cp);
  return out;
}

bool is_alphabetic(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC);
}

bool is_numeric_char(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  const auto type = u_charType(static_cast<UChar32>(cp));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_white_space(char32_t cp) {
  // The ASCII white space is the space character plus 0x09–0x0D: tab, line feed, vertical tab,
  // form feed and carriage return.
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(decode_next(text, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    const char32_t cp = decode_next(text, i);
    if (!is_white_space(cp)) end = i;
  }
  return text.substr(begin, end - begin);
}

namespace {

// Used only for ASCII input, where mapping byte by byte is a full case mapping and the length does
// not change.
std::string ascii_mapped(std::string_view text, char (*map)(char)) {
  std::string out(text);
  for (char& c : out) c = map(c);
  return out;
}

}  // namespace

std::string to_lower(std::string_view text) {
  if (is_ascii(text)) return ascii_mapped(text, ascii_lower);
  // The root locale keeps the result independent of the process's default locale.
  return from_icu(to_icu(text).toLower(icu::Locale::getRoot()));
}

std::string to_upper(std::string_view text) {
  if (is_ascii(text)) return ascii_mapped(text, ascii_upper);
  return from_icu(to_icu(text).toUpper(icu::Locale::getRoot()));
}

std::string case_fold(std::string_view text) {
  if (is_ascii(text)) return ascii_mapped(text, ascii_lower);
  return from_icu(to_icu(text).foldCase(U_FOLD_CASE_DEFAULT));
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  const bool ascii_a = is_ascii(a);
  const bool ascii_b = is_ascii(b);
  if (ascii_a && ascii_b) {
    // With both keys ASCII the comparison needs no allocation. Differing lengths cannot match,
    // since each byte maps to exactly one byte.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
  }
  // Any non-ASCII text: compare full case folds (so the Kelvin sign equals k).
  return case_fold(a) == case_fold(b);
}

std::size_t hash_ignore_case(std::string_view text) {
  std::uint64_t h = kFnvOffset;
  auto mix = [&h](std::string_view s, bool lower) {
    for (char c : s) {
      h ^= static_cast<unsigned char>(lower ? ascii_lower(c) : c);
      h *= kFnvPrime;
    }
  };
  // The ASCII path hashes the very bytes that case_fold would return (the ASCII letters lowered),
  // so every key is hashed as the FNV-1a of its case fold. That keeps the hash consistent with
  // equals_ignore_case even when one key is ASCII and the other is not.
  if (is_ascii(text)) {
    mix(text, true);
  } else {
    mix(case_fold(text), false);
  }
  return static_cast<std::size_t>(h);
}

}  // namespace lirn
