/*
 * Converts between DateTime's signed 64-bit nanosecond count and calendar parts, using floor
 * division so that instants before 1970 fall in the preceding second and day. It also formats and
 * parses "%Y-%m-%d" and "%Y-%m-%d %H:%M:%S". Parsing goes through read_date, read_number and
 * expect, which all advance one shared index i. The public parsers then require i to reach the end
 * of the text. Entry points return empty instead of letting the nanosecond count overflow.
 */
#include "common/dates.h"

#include <limits>

#include "common/floor_division.h"

namespace lirn {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;
// Days from 0001-01-01 (day 1) to 1970-01-01.
constexpr std::int64_t kDayNumberOfEpoch = 719'163;

// Writes the sign, then the magnitude zero-padded to width digits: -5 with width 4 gives "-0005",
// and 7 with width 2 gives "07".
void append_padded(std::string& out, long long v, int width) {
  std::string digits = std::to_string(v < 0 ? -v : v);
  if (v < 0) out.push_back('-');
  for (int k = static_cast<int>(digits.size()); k < width; ++k) out.push_back('0');
  out += digits;
}

// Reads an unsigned decimal of min_digits..max_digits digits at s[i].
bool read_number(std::string_view s, std::size_t& i, std::size_t min_digits, std::size_t max_digits, long long& out) {
  // Digits past max_digits are left unread, so "20245" with max_digits 4 stops after "2024" and
  // the next expect('-') fails. out is set even when too few digits were found.
  std::size_t n = 0;
  long long v = 0;
  while (i < s.size() && n < max_digits && s[i] >= '0' && s[i] <= '9') {
    v = v * 10 + (s[i] - '0');
    ++i, ++n;
  }
  out = v;
  return n >= min_digits;
}

bool expect(std::string_view s, std::size_t& i, char c) {
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

// "%Y-%m-%d" at the start of s; i is left after it. The year has up to four digits, or a sign and
// up to five (the range of the calendar type).
std::optional<Date> read_date(std::string_view s, std::size_t& i) {
  bool negative = false;
  bool signed_year = false;
  // Only a signed year may have five digits, e.g. "-10000-01-01" or "+12345-06-07"; "12345-06-07"
  // fails.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    signed_year = true;
    negative = s[i++] == '-';
  }
  long long y, m, d;
  if (!read_number(s, i, 1, signed_year ? 5 : 4, y) || !expect(s, i, '-') || !read_number(s, i, 1, 2, m) || !expect(s, i, '-') ||
      !read_number(s, i, 1, 2, d))
    return std::nullopt;
  if (y > 32767) return std::nullopt;  // beyond the calendar type, which would wrap it
  const Date date{std::chrono::year(static_cast<int>(negative ? -y : y)), std::chrono::month(static_cast<unsigned>(m)),
                  std::chrono::day(static_cast<unsigned>(d))};
  // ok() rejects month 0 or 13 and days past the month's end, such as 2023-02-29.
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace

std::optional<DateTime> DateTime::from_seconds(std::int64_t seconds, std::uint32_t nanos) {
  // nanos must lie inside one second; the total is then seconds * 1e9 + nanos, and each step is
  // tested for overflow.
  if (nanos >= kNanosPerSecond) return std::nullopt;
  std::int64_t total;
  // (s + 1) * 1e9 + (f - 1e9) for negative s keeps every intermediate in range.
  if (seconds < 0) {
    // Example: seconds = -1 and nanos = 500000000 give 0 * 1e9 + (5e8 - 1e9) = -500000000, half a
    // second before the epoch.
    if (__builtin_mul_overflow(seconds + 1, kNanosPerSecond, &total) ||
        __builtin_add_overflow(total, static_cast<std::int64_t>(nanos) - kNanosPerSecond, &total))
      return std::nullopt;
  } else if (__builtin_mul_overflow(seconds, kNanosPerSecond, &total) ||
             __builtin_add_overflow(total, static_cast<std::int64_t>(nanos), &total)) {
    return std::nullopt;
  }
  return DateTime(total);
}

std::optional<DateTime> DateTime::from_civil(Date date, std::uint32_t seconds_of_day, std::uint32_t nanos) {
  if (!date.ok() || seconds_of_day >= kSecondsPerDay) return std::nullopt;
  // sys_days counts days from 1970-01-01, negative before it. Across the calendar type's year
  // range this times 86400 stays far inside int64, so only from_seconds needs the overflow test.
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  return from_seconds(days * kSecondsPerDay + seconds_of_day, nanos);
}

// Floor division makes -1 ns fall in second -1, not 0.
std::int64_t DateTime::seconds_since_epoch() const { return floor_div(nanos_, kNanosPerSecond); }
std::int64_t DateTime::days_since_epoch() const { return floor_div(seconds_since_epoch(), kSecondsPerDay); }
std::uint32_t DateTime::seconds_of_day() const {
  // Example: nanos_ = -1 gives second -1, day -1 (1969-12-31) and seconds_of_day 86399.
  return static_cast<std::uint32_t>(floor_mod(seconds_since_epoch(), kSecondsPerDay));
}
std::uint32_t DateTime::nanos_of_second() const { return static_cast<std::uint32_t>(floor_mod(nanos_, kNanosPerSecond)); }

Date DateTime::date() const {
  return Date(std::chrono::sys_days(std::chrono::days(days_since_epoch())));
}

// The epoch itself, day 0, is day number 719163.
std::int64_t DateTime::day_number() const { return days_since_epoch() + kDayNumberOfEpoch; }

// Check: 1970-01-01 has day number 719163, and (719163 - 1) mod 7 = 3, which is Thursday.
unsigned DateTime::weekday_from_monday() const {
  // 0001-01-01 (day 1) is a Monday.
  return static_cast<unsigned>(floor_mod(day_number() - 1, 7));
}

std::string format_ymd(Date date) {
  std::string out;
  const int y = static_cast<int>(date.year());
  // Years above 9999 get a '+' so the text reads back through read_date's signed five-digit form.
  // Negative years get their '-' from append_padded.
  if (y > 9999) out.push_back('+');
  append_padded(out, y, 4);
  out.push_back('-');
  append_padded(out, static_cast<unsigned>(date.month()), 2);
  out.push_back('-');
  append_padded(out, static_cast<unsigned>(date.day()), 2);
  return out;
}

std::string format_ymd(DateTime dt) { return format_ymd(dt.date()); }

std::optional<Date> parse_date_ymd(std::string_view text) {
  std::size_t i = 0;
  auto date = read_date(text, i);
  // Trailing text is refused, e.g. "2024-01-01x".
  if (!date || i != text.size()) return std::nullopt;
  return date;
}

std::optional<CivilTime> parse_civil_ymd_hms(std::string_view text) {
  std::size_t i = 0;
  auto date = read_date(text, i);
  long long h, m, s;
  if (!date || !expect(text, i, ' ') || !read_number(text, i, 1, 2, h) || !expect(text, i, ':') ||
      !read_number(text, i, 1, 2, m) || !expect(text, i, ':') || !read_number(text, i, 1, 2, s) || i != text.size())
    return std::nullopt;
  // read_number bounds only the digit count, so the ranges are checked here; "23:59:60" is
  // refused, and one-digit fields such as "3:4:5" are accepted.
  if (h > 23 || m > 59 || s > 59) return std::nullopt;
  // Example: 01:02:03 gives 3723 seconds of the day.
  return CivilTime{*date, static_cast<std::uint32_t>(h * 3600 + m * 60 + s)};
}

std::optional<DateTime> parse_datetime_ymd_hms(std::string_view text) {
  const auto civil = parse_civil_ymd_hms(text);
  if (!civil) return std::nullopt;
  // A text that parses as civil time still gives empty here when its date lies outside the range
  // from_civil can hold.
  return DateTime::from_civil(civil->date, civil->seconds_of_day);
}

}  // namespace lirn
