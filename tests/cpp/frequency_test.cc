/*
 * Checks parse_frequency against two tables: texts it accepts with the Frequency each yields, and
 * texts it refuses with the exact message. Unit and weekday spellings match whatever their case,
 * so both "5m" and "5M" are months while minutes need "min" or "T"; an empty step means 1. The
 * refused table pins which part is blamed first: the step, then the unit, then the anchor weekday.
 */
#include <gtest/gtest.h>

#include "data/frequency.h"

using namespace lirn;

TEST(ParseFrequency, AcceptedTexts) {
  using U = TimeUnit;
  using W = Weekday;
  const struct {
    const char* text;
    Frequency expected;
  } cases[] = {
      {"5min", {5, U::Minute, {}}},
      {"5T", {5, U::Minute, {}}},
      {"+5min", {5, U::Minute, {}}},
      {"+3D", {3, U::Day, {}}},
      {" 5MIN\t", {5, U::Minute, {}}},
      {"5t", {5, U::Minute, {}}},
      {"0D", {0, U::Day, {}}},
      {"D", {1, U::Day, {}}},
      {"day", {1, U::Day, {}}},
      {"2h", {2, U::Hour, {}}},
      {"1HR", {1, U::Hour, {}}},
      {"W-mon", {1, U::Week, W::Monday}},
      {"w-MON", {1, U::Week, W::Monday}},
      {"2WK-sun", {2, U::Week, W::Sunday}},
      {"D-FRI", {1, U::Day, W::Friday}},
      {"5m", {5, U::Month, {}}},
      {"5M", {5, U::Month, {}}},
      {"3mon", {3, U::Month, {}}},
      {"Q", {1, U::Quarter, {}}},
      {"2qs", {2, U::Quarter, {}}},
      {"Y", {1, U::Year, {}}},
      {"10year", {10, U::Year, {}}},
      {"4294967295D", {4294967295u, U::Day, {}}},
      {"007d", {7, U::Day, {}}},
  };
  for (const auto& c : cases) {
    const auto got = parse_frequency(c.text);
    // ASSERT rather than EXPECT, because the dereference below needs a value; the message shows
    // the parser's reason. The step may go up to 4294967295, and "4294967296D" is refused.
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().display();
    EXPECT_EQ(*got, c.expected) << c.text;
  }
  // A zero step parses as written, yet effective_step reports 1.
  EXPECT_EQ(parse_frequency("0D")->effective_step(), 1u);
}

TEST(ParseFrequency, ErrorMessages) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "empty frequency string"},
      {"  \t ", "empty frequency string"},
      {"1.5H", "invalid step in frequency '1.5H': '1.5'"},
      {"5 min", "invalid step in frequency '5 min': '5 '"},
      {"-5min", "unknown time unit '' in frequency '-5min'"},
      {"++5D", "invalid step in frequency '++5D': '++5'"},
      {"+D", "invalid step in frequency '+D': '+'"},
      {"4294967296D", "invalid step in frequency '4294967296D': '4294967296'"},
      {"15", "unknown time unit '' in frequency '15'"},
      {"-MON", "unknown time unit '' in frequency '-MON'"},
      {"5x", "unknown time unit 'x' in frequency '5x'"},
      {"5minute", "unknown time unit 'minute' in frequency '5minute'"},
      {"W-", "unknown anchor weekday '' in frequency 'W-'"},
      {"W-MONDAY", "unknown anchor weekday 'MONDAY' in frequency 'W-MONDAY'"},
      {"W-mon-x", "unknown anchor weekday 'mon-x' in frequency 'W-mon-x'"},
      {"1.5X-bad", "invalid step in frequency '1.5X-bad': '1.5'"},  // step is checked before unit and anchor
      {"5Q-bad", "unknown anchor weekday 'bad' in frequency '5Q-bad'"},
      {"５D", "invalid step in frequency '５D': '５'"},  // fullwidth digit: not a letter, not 0-9
  };
  for (const auto& c : cases) {
    const auto got = parse_frequency(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    // Every refusal is an Eval-kind error. "-5min" shows how the text is split: nothing is left
    // before the '-', so the step defaults and the empty unit is what gets blamed.
    EXPECT_EQ(got.error().kind(), FactorError::Kind::Eval);
    EXPECT_EQ(got.error().text(), c.message) << c.text;
  }
}
