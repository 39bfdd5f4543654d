// Frequency: the parsed resample frequency text ("5min", "D", "W-FRI", "3M") and its parser.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/error.h"

namespace lirn {

enum class TimeUnit : std::uint8_t { Minute, Hour, Day, Week, Month, Quarter, Year };

// Weekday numbers Monday 0 .. Sunday 6.
enum class Weekday : std::uint8_t { Monday, Tuesday, Wednesday, Thursday, Friday, Saturday, Sunday };

struct Frequency {
  std::uint32_t step = 1;                // units per bucket; 0 counts as 1
  TimeUnit unit = TimeUnit::Day;
  std::optional<Weekday> anchor;         // first weekday of week buckets; read only for weeks

  std::uint32_t effective_step() const { return step == 0 ? 1 : step; }
  bool operator==(const Frequency&) const = default;
};

// Parses a frequency text; failures are Eval errors: "empty frequency string", "invalid step in
// frequency '{}': '{}'", "unknown time unit '{}' in frequency '{}'", "unknown anchor weekday '{}' in
// frequency '{}'" (checked in that order).
Result<Frequency> parse_frequency(std::string_view text);

}  // namespace lirn
