/*
 * Tests the UTF-8 and Unicode helpers by their expected results: decoding, encoding and counting
 * code points, validity with malformed bytes placed around 8-byte ASCII runs, character classes
 * and trimming, full case mappings, and case-insensitive equality, hashing and map lookup. Cases
 * sit in tables that are looped over, so a new case is one more row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/unicode.h"

using namespace lirn;

TEST(Utf8, DecodeEncodeAndMalformedBytes) {
  EXPECT_EQ(decode_utf8("a价😀"), (std::u32string{U'a', U'价', U'😀'}));
  EXPECT_EQ(encode_utf8(U"a价😀"), "a价😀");
  // The three characters take one, three and four bytes, so the count is 3 code points, not the
  // byte length of 8.
  EXPECT_EQ(count_code_points("a价😀"), 3u);
  // Each bad byte is one U+FFFD: stray continuation, truncated sequence, overlong form, surrogate.
  const struct {
    std::string bytes;
    std::u32string cps;
  } cases[] = {
      {"\x80" "a", U"\uFFFDa"},
      {"\xE4\xBB", U"\uFFFD\uFFFD"},
      {"\xC0\xAF", U"\uFFFD\uFFFD"},
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"\xF5\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8(c.bytes), c.cps);
    EXPECT_EQ(count_code_points(c.bytes), c.cps.size());
    EXPECT_FALSE(is_valid_utf8(c.bytes));
    EXPECT_FALSE(is_valid_utf8("abcdefgh" + c.bytes + "ijklmnop"));  // past a word of ASCII, before another
  }
}

TEST(Utf8, ValidityAroundTheAsciiWords) {
  // Well formed: empty, ASCII words and tails, U+FFFD itself, the largest code point, mixed text.
  const std::vector<std::string> valid = {
      "", "abcdefg", "abcdefgh", "abcdefghi", "\xEF\xBF\xBD", "\xF4\x8F\xBF\xBF",
      "\xE6\x97\xA5\xE6\x9C\xAC" "abcdefgh\xC3\xA9", "0123456\xC3\xA9" "01234567"};
  // Runs of 7, 8 and 9 ASCII bytes leave a tail shorter than, equal to and longer than one 8-byte
  // word, so each hand-over between the word scan and the byte scan is reached on valid input.
  for (const std::string& text : valid) EXPECT_TRUE(is_valid_utf8(text)) << text;
  // Malformed where the ASCII scan hands over: in the last byte of a word, straddling two words, at the
  // very end, above U+10FFFF, after a NUL.
  const std::vector<std::string> malformed = {
      "abcdefg\xFF", "abcdef\xE4\xBB" "abcdefgh", "abcdefgh\xE4\xBB", "\xF4\x90\x80\x80", std::string("a\0b\xC3", 4)};
  // The last malformed string is built with an explicit length of 4 because a plain literal would
  // stop at the NUL and never reach the truncated sequence after it.
  for (const std::string& text : malformed) EXPECT_FALSE(is_valid_utf8(text)) << text;
  EXPECT_EQ(invalid_utf8_message("symbol", 3), "column 'symbol' value at row 3 is not valid UTF-8");
}

TEST(UnicodeClasses, AlphabeticNumericWhiteSpace) {
  const struct {
    char32_t cp;
    // The three flags are independent: the Roman numeral twelve is both alphabetic and numeric,
    // superscript two is numeric only, and underscore and the full-width parenthesis are neither.
    bool alpha, numeric, space;
  } cases[] = {
      {U'a', true, false, false},  {U'Z', true, false, false},  {U'5', false, true, false},
      {U'_', false, false, false}, {U'价', true, false, false}, {U'é', true, false, false},
      {U'٣', false, true, false},  {U'Ⅻ', true, true, false},   {U'²', false, true, false},
      {U' ', false, false, true},  {U'\v', false, false, true}, {U'\u00A0', false, false, true},
      {U'\u3000', false, false, true}, {U'\u2028', false, false, true}, {U'（', false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_alphabetic(c.cp), c.alpha) << static_cast<unsigned>(c.cp);
    EXPECT_EQ(is_numeric_char(c.cp), c.numeric) << static_cast<unsigned>(c.cp);
    EXPECT_EQ(is_white_space(c.cp), c.space) << static_cast<unsigned>(c.cp);
  }
  // Unicode white space such as U+3000 and U+00A0 is stripped from both ends while the inner space
  // stays, and text made only of white space trims to empty.
  EXPECT_EQ(trim_unicode("\u3000 a b\t\u00A0\n"), "a b");
  EXPECT_EQ(trim_unicode(" \u2028 "), "");
  EXPECT_EQ(trim_unicode("价"), "价");
}

TEST(UnicodeCase, FullMappings) {
  const struct {
    const char* in;
    const char* lower;
    const char* upper;
    // Full mappings can change length, since the sharp s uppercases and folds to two letters.
    // Lowering ends the Greek word in final sigma, while folding gives the plain sigma.
    const char* folded;
  } cases[] = {
      {"TSMean", "tsmean", "TSMEAN", "tsmean"},
      {"Straße", "straße", "STRASSE", "strasse"},
      {"İx", "i̇x", "İX", "i̇x"},
      {"ΟΔΟΣ", "οδος", "ΟΔΟΣ", "οδοσ"},
      {"ǅ", "ǆ", "Ǆ", "ǆ"},
      {"价格", "价格", "价格", "价格"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower(c.in), c.lower) << c.in;
    EXPECT_EQ(to_upper(c.in), c.upper) << c.in;
    EXPECT_EQ(case_fold(c.in), c.folded) << c.in;
  }
}

TEST(CaseInsensitiveKey, EqualityAndHashAgree) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Close", "cLOSE", true},   {"close", "clos", false},     {"Straße", "STRASSE", true},
      {"\u212A", "k", true},       // Kelvin sign folds to k
      {"ÉCO", "éco", true},       {"éco", "eco", false},        {"", "", true},
      {"a_1", "A_1", true},       {"a b", "ab", false},         {"ΣΑΣ", "σας", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equals_ignore_case(c.a, c.b), c.equal) << c.a << " ~ " << c.b;
    if (c.equal) {
      // Hashes are compared only for equal pairs: equal keys must hash alike for
      // CaseInsensitiveMap to find them, while unequal keys may still collide.
      EXPECT_EQ(hash_ignore_case(c.a), hash_ignore_case(c.b)) << c.a << " ~ " << c.b;
    }
  }
  CaseInsensitiveMap<int> m;
  m["Straße"] = 1;
  EXPECT_EQ(m.count("STRASSE"), 1u);
  // Lookup under another spelling finds the entry, and its key is the spelling stored first.
  EXPECT_EQ(m.find(std::string_view("strasse"))->first, "Straße");
}
