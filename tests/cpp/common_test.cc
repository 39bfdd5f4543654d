/*
 * Checks the shared helpers by exact comparison: decimal text of doubles with no exponent,
 * placeholder filling, saturating conversions from double, the display and debug texts of
 * FactorError, and the InternalFault text thrown by checked_at. Any change to these texts breaks
 * the expected strings.
 */
#include <gtest/gtest.h>

#include <vector>

#include <cmath>
#include <limits>

#include "common/error.h"
#include "common/fault.h"
#include "common/format.h"
#include "common/saturate.h"

using namespace lirn;

// 1e21 is written out as 22 digits, -0.0 keeps its minus sign, and NaN and the infinities get
// fixed words instead of digits.
TEST(FormatReal, ShortestRoundTripWithoutExponent) {
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {1.0, "1"},          {-2.5, "-2.5"},   {0.1, "0.1"},
      {1e-7, "0.0000001"}, {1e21, "1000000000000000000000"},
      {0.0, "0"},          {-0.0, "-0"},     {123456.789, "123456.789"},
      {2.22e-16, "0.000000000000000222"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  // Streaming the expected text labels whichever case fails.
  for (const auto& c : cases) EXPECT_EQ(format_real(c.v), c.text) << c.text;
}

TEST(Fmt, FillsPlaceholdersInOrder) {
  // Placeholders are filled left to right whatever the argument type (size_t, int, string literal,
  // double), and a text with no {} comes back unchanged.
  EXPECT_EQ(fmt("index {} out of bounds for array of length {}", std::size_t{3}, 2), "index 3 out of bounds for array of length 2");
  EXPECT_EQ(fmt("{} and {}", "a", 0.5), "a and 0.5");
  EXPECT_EQ(fmt("no placeholders"), "no placeholders");
}

// NaN maps to 0, out-of-range values clamp to the type's bounds, and fractions truncate toward
// zero, so -2.9 gives -2; 9.3e18 is above the int64 maximum of about 9.22e18, so it clamps.
TEST(Saturate, NanIsZeroAndBoundsClamp) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(sat_i32(nan), 0);
  EXPECT_EQ(sat_i32(1e300), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(sat_i32(-inf), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(sat_i32(-2.9), -2);
  EXPECT_EQ(sat_u32(-5.0), 0u);
  EXPECT_EQ(sat_i64(9.3e18), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(sat_u64(inf), std::numeric_limits<uint64_t>::max());
}

// Display is a category prefix followed by the details; an empty field name still keeps the
// trailing ": ".
TEST(FactorError, DisplayTexts) {
  EXPECT_EQ(FactorError::parse(7, "expected RParen, found Comma").display(),
            "parse error at position 7: expected RParen, found Comma");
  EXPECT_EQ(FactorError::argument("skew", "Skew window must be 0 or >= 3").display(),
            "argument error in skew: Skew window must be 0 or >= 3");
  EXPECT_EQ(FactorError::unknown_operator("Foo.Bar").display(), "unknown operator: Foo.Bar");
  EXPECT_EQ(FactorError::field_not_found("").display(), "field not found: ");
  EXPECT_EQ(FactorError::eval("operator 'x' panicked: boom").display(),
            "evaluation error: operator 'x' panicked: boom");
  EXPECT_EQ(FactorError::instrument_not_found("AAA").display(), "instrument not found: AAA");
  EXPECT_EQ(FactorError::parse(1, "m").debug(), "Parse { pos: 1, message: \"m\" }");
}

TEST(FactorError, DebugForms) {
  const struct {
    FactorError e;
    const char* debug;
  } cases[] = {
      {FactorError::parse(7, "expected RParen, found Comma"),
       "Parse { pos: 7, message: \"expected RParen, found Comma\" }"},
      {FactorError::argument("skew", "say \"hi\"\n\x01"),
       "Argument { operator: \"skew\", message: \"say \\\"hi\\\"\\n\\u{1}\" }"},
      {FactorError::unknown_operator("Foo.Bar"), "UnknownOperator(\"Foo.Bar\")"},
      {FactorError::field_not_found("a\\b"), "FieldNotFound(\"a\\\\b\")"},
      {FactorError::eval("x\ty"), "Eval(\"x\\ty\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.debug(), c.debug);
}

// An in-range index returns the element; an out-of-range one throws an InternalFault naming both
// the length and the index, so FAIL() is reached only if nothing is thrown.
TEST(Fault, CheckedAtThrowsTheIndexText) {
  std::vector<int> v{1, 2};
  EXPECT_EQ(checked_at(v, 1), 2);
  try {
    checked_at(v, 5);
    FAIL();
  } catch (const InternalFault& f) {
    EXPECT_STREQ(f.what(), "index out of bounds: the len is 2 but the index is 5");
  }
}
