/*
 * Tests DateTime as nanoseconds since the Unix epoch in a signed 64-bit count. It covers splitting
 * an instant into date, seconds of day, nanoseconds and weekday, and building it back from those
 * parts. It also covers refusal of values outside the range from 1677-09-21 to 2262-04-11, text
 * parsing and formatting of dates and date-times, and floor division and modulo that keep the
 * parts of negative instants non-negative.
 */
#include <gtest/gtest.h>

#include <limits>

#include "common/dates.h"
#include "common/floor_division.h"

using namespace lirn;
using namespace std::chrono;

TEST(DateTime, PartsOfAnInstant) {
  // day_number is 719163 at 1970-01-01, and weekday_from_monday is 0 for Monday, so the epoch's
  // Thursday is 3.
  const struct {
    std::int64_t nanos;
    const char* date;
    std::uint32_t seconds_of_day, nanos_of_second;
    std::int64_t day_number;
    unsigned weekday;
  } cases[] = {
      {0, "1970-01-01", 0, 0, 719'163, 3},                                   // a Thursday
      {86'400'000'000'000, "1970-01-02", 0, 0, 719'164, 4},
      {-1, "1969-12-31", 86'399, 999'999'999, 719'162, 2},
      {-500'000'000, "1969-12-31", 86'399, 500'000'000, 719'162, 2},
      {1'704'112'245'000'000'123, "2024-01-01", 45'045, 123, 738'886, 0},  // 12:30:45, a Monday
      {std::numeric_limits<std::int64_t>::min(), "1677-09-21", 763, 145'224'192, 612'411, 1},
      {std::numeric_limits<std::int64_t>::max(), "2262-04-11", 85'636, 854'775'807, 825'914, 4},
  };
  for (const auto& c : cases) {
    const DateTime dt = DateTime::from_nanos(c.nanos);
    EXPECT_EQ(format_ymd(dt), c.date) << c.nanos;
    EXPECT_EQ(dt.seconds_of_day(), c.seconds_of_day) << c.nanos;
    EXPECT_EQ(dt.nanos_of_second(), c.nanos_of_second) << c.nanos;
    EXPECT_EQ(dt.day_number(), c.day_number) << c.nanos;
    EXPECT_EQ(dt.weekday_from_monday(), c.weekday) << c.nanos;
    // Round trip through the civil form.
    EXPECT_EQ(DateTime::from_civil(dt.date(), dt.seconds_of_day(), dt.nanos_of_second()), dt) << c.nanos;
  }
  EXPECT_EQ(DateTime::from_civil(2001y / 1 / 1)->day_number(), 730'486);
  EXPECT_EQ(DateTime::from_civil(2001y / 1 / 1)->weekday_from_monday(), 0u);
}

TEST(DateTime, OutOfRangeAndInvalidPartsAreRefused) {
  // -1 s plus 500000000 ns is -0.5 s; the nanosecond part must stay below 1e9.
  EXPECT_EQ(DateTime::from_seconds(-1, 500'000'000)->nanos_since_epoch(), -500'000'000);
  EXPECT_EQ(DateTime::from_seconds(1, 1'000'000'000), std::nullopt);
  // 2300 and 1600 lie outside the nanosecond range, 2023 has no 29 February, and second 86400 is
  // past the day's end.
  EXPECT_EQ(DateTime::from_civil(2300y / 1 / 1), std::nullopt);
  EXPECT_EQ(DateTime::from_civil(1600y / 1 / 1), std::nullopt);
  EXPECT_EQ(DateTime::from_civil(2023y / 2 / 29), std::nullopt);
  EXPECT_EQ(DateTime::from_civil(2024y / 1 / 1, 86'400), std::nullopt);
  // The int64 minimum is -9223372037 s plus 145224192 ns, so one nanosecond less is refused; the
  // maximum ends at 854775807 ns, so 854775808 overflows.
  EXPECT_EQ(DateTime::from_seconds(-9'223'372'037, 145'224'191), std::nullopt);
  EXPECT_EQ(DateTime::from_seconds(-9'223'372'037, 145'224'192)->nanos_since_epoch(),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(DateTime::from_seconds(9'223'372'036, 854'775'808), std::nullopt);
  EXPECT_LT(DateTime::from_nanos(-1), DateTime::from_nanos(0));
}

TEST(DateText, ParseAndFormat) {
  EXPECT_EQ(format_ymd(2024y / 3 / 5), "2024-03-05");
  EXPECT_EQ(format_ymd(Date(1y / 1 / 1)), "0001-01-01");

  // Per the table, month and day may be unpadded and the year may be 1 to 4 digits, or 5 digits
  // after a leading +. The separator must be '-', and surrounding spaces are refused.
  const struct {
    const char* text;
    bool ok;
  } dates[] = {
      {"2024-03-05", true}, {"2024-3-5", true},   {"2024-02-29", true}, {"2023-02-29", false},
      {"2024-13-01", false}, {"2024-03-05 ", false}, {" 2024-03-05", false}, {"2024/03/05", false},
      {"", false},          {"2024-03", false},  {"2024-003-05", false}, {"12024-01-01", false},
      {"+12024-01-01", true}, {"+99999-01-01", false}, {"0001-01-01", true}, {"1-1-1", true},
  };
  for (const auto& c : dates) {
    const auto got = parse_date_ymd(c.text);
    EXPECT_EQ(got.has_value(), c.ok) << c.text;
  }
  EXPECT_EQ(parse_date_ymd("2024-03-05"), Date(2024y / 3 / 5));

  // 03:30:45 is 12645 s past midnight, and midnight of 2024-01-01 is 1704067200 s.
  EXPECT_EQ(parse_datetime_ymd_hms("2024-01-01 03:30:45"), DateTime::from_nanos(1'704'079'845'000'000'000));
  const char* bad_times[] = {"2024-01-01", "2024-01-01 24:00:00", "2024-01-01 10:60:00", "2024-01-01T03:30:45",
                             "2024-01-01 03:30:45.5", "2024-01-01 03:30"};
  for (const char* t : bad_times) EXPECT_EQ(parse_datetime_ymd_hms(t), std::nullopt) << t;
  for (const char* t : bad_times) EXPECT_FALSE(parse_civil_ymd_hms(t)) << t;
  // Out of the nanosecond range: no DateTime, but the date and the time of day.
  EXPECT_EQ(parse_datetime_ymd_hms("2300-01-01 03:30:45"), std::nullopt);
  // Unlike parse_datetime_ymd_hms, the civil parse keeps the date and seconds of day even past the
  // nanosecond range.
  const auto civil = parse_civil_ymd_hms("2300-01-01 03:30:45");
  ASSERT_TRUE(civil);
  EXPECT_EQ(civil->date, Date(2300y / 1 / 1));
  EXPECT_EQ(civil->seconds_of_day, 3u * 3600 + 30 * 60 + 45);
}

// Evaluated at compile time, where an overflow inside floor_div or floor_mod is an error, and again at
// run time.
constexpr struct {
  // The quotient rounds toward negative infinity and the remainder takes the divisor's sign: -7 /
  // 2 is -4 rem 1, and 7 / -2 is -4 rem -1.
  std::int64_t a, b, div, mod;
} kFloorCases[] = {
    {7, 2, 3, 1},
    {-7, 2, -4, 1},
    {7, -2, -4, -1},
    {-7, -2, 3, -1},
    {-6, 3, -2, 0},
    {std::numeric_limits<std::int64_t>::min(), 1'000'000'000, -9'223'372'037, 145'224'192},
    {std::numeric_limits<std::int64_t>::min(), 86'400, -106'751'991'167'301, 30'592},
    {std::numeric_limits<std::int64_t>::max(), 1'000'000'000, 9'223'372'036, 854'775'807},
    {std::numeric_limits<std::int64_t>::min(), 7, -1'317'624'576'693'539'402, 6},
    {std::numeric_limits<std::int64_t>::min(), -3, 3'074'457'345'618'258'602, -2},
};
constexpr bool floor_cases_hold() {
  for (const auto& c : kFloorCases)
    if (floor_div(c.a, c.b) != c.div || floor_mod(c.a, c.b) != c.mod ||
        static_cast<__int128>(c.div) * c.b + c.mod != c.a)
      return false;
  return true;
}
static_assert(floor_cases_hold());

TEST(FloorDivision, RoundsDownWithoutOverflowAtTheEnds) {
  for (const auto& c : kFloorCases) {
    volatile std::int64_t a = c.a, b = c.b;  // kept from constant folding
    EXPECT_EQ(floor_div(a, b), c.div) << c.a << " " << c.b;
    EXPECT_EQ(floor_mod(a, b), c.mod) << c.a << " " << c.b;
  }
}
