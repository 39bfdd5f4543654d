// Date-times without time zone (nanoseconds since 1970-01-01 00:00:00) and "%Y-%m-%d" text forms.
#pragma once
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lirn {

using Date = std::chrono::year_month_day;

// One instant of a proleptic Gregorian calendar without time zone: the calendar date, the seconds of
// the day and the nanoseconds of the second, held together as nanoseconds since 1970-01-01 00:00:00.
// Instants outside the signed 64-bit nanosecond range (1677-09-21 .. 2262-04-11) cannot be held; they
// are refused where date-times enter.
class DateTime {
public:
  constexpr DateTime() = default;
  static constexpr DateTime from_nanos(std::int64_t nanos) { return DateTime(nanos); }
  // Whole seconds since the epoch (floored) plus nanoseconds of that second; empty when out of range.
  static std::optional<DateTime> from_seconds(std::int64_t seconds, std::uint32_t nanos = 0);
  // A calendar date and a time of day; empty when out of range or when the parts are invalid.
  static std::optional<DateTime> from_civil(Date date, std::uint32_t seconds_of_day = 0, std::uint32_t nanos = 0);

  constexpr std::int64_t nanos_since_epoch() const { return nanos_; }
  std::int64_t seconds_since_epoch() const;  // floored
  std::int64_t days_since_epoch() const;     // floored
  std::uint32_t seconds_of_day() const;      // 0 .. 86399
  std::uint32_t nanos_of_second() const;     // 0 .. 999 999 999
  Date date() const;
  // Day number counted with 0001-01-01 as day 1.
  std::int64_t day_number() const;
  // Monday 0 .. Sunday 6.
  unsigned weekday_from_monday() const;

  constexpr auto operator<=>(const DateTime&) const = default;

private:
  constexpr explicit DateTime(std::int64_t nanos) : nanos_(nanos) {}
  std::int64_t nanos_ = 0;
};

struct DateTimeHash {
  std::size_t operator()(DateTime d) const noexcept { return std::hash<std::int64_t>{}(d.nanos_since_epoch()); }
};

// "%Y-%m-%d": four-digit (zero-padded) year, two-digit month and day.
std::string format_ymd(Date date);
std::string format_ymd(DateTime dt);

// Parsing of the whole text with "%Y-%m-%d" and "%Y-%m-%d %H:%M:%S"; empty when it does not match or
// names no valid date or time. parse_datetime_ymd_hms is also empty for an instant that a DateTime
// cannot hold; parse_civil_ymd_hms gives the date and the seconds of the day whatever the range.
struct CivilTime {
  Date date;
  std::uint32_t seconds_of_day = 0;
};
std::optional<Date> parse_date_ymd(std::string_view text);
std::optional<CivilTime> parse_civil_ymd_hms(std::string_view text);
std::optional<DateTime> parse_datetime_ymd_hms(std::string_view text);

}  // namespace lirn
