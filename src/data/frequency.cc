/*
 * Parses resample frequency text into a Frequency. parse_frequency trims the text and splits it at
 * the first '-'. From the part before the dash it reads a leading numeric step and a unit name;
 * from the part after it reads a weekday anchor. The three helpers each map one piece to a value
 * or nullopt, and parse_frequency turns each nullopt into its own Eval error.
 */
#include "data/frequency.h"

#include <array>
#include <string>
#include <utility>

#include "common/format.h"
#include "common/unicode.h"

namespace lirn {

namespace {

// "+"? then 1..10 ASCII digits that fit in 32 bits.
std::optional<std::uint32_t> parse_step(std::string_view s) {
  // A lone "+" leaves the view empty and is rejected on the next line; leading zeros pass, so
  // "007" gives 7 and "0" gives 0, which effective_step treats as 1.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so v stays below 2^32 * 10 and never wraps the 64-bit
    // accumulator; "4294967296" fails here.
    if (v > 0xFFFF'FFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::optional<TimeUnit> parse_unit(const std::string& upper) {
  static const std::array<std::pair<const char*, TimeUnit>, 14> kUnits{{
      {"T", TimeUnit::Minute}, {"MIN", TimeUnit::Minute}, {"H", TimeUnit::Hour}, {"HR", TimeUnit::Hour},
      {"D", TimeUnit::Day}, {"DAY", TimeUnit::Day}, {"W", TimeUnit::Week}, {"WK", TimeUnit::Week},
      {"M", TimeUnit::Month}, {"MON", TimeUnit::Month}, {"Q", TimeUnit::Quarter}, {"QS", TimeUnit::Quarter},
      {"Y", TimeUnit::Year}, {"YEAR", TimeUnit::Year},
  }};
  // Matching is exact on the already upper-cased text, so "MINS", or an empty unit as in "5",
  // finds no entry.
  for (const auto& [name, unit] : kUnits)
    if (upper == name) return unit;
  return std::nullopt;
}

std::optional<Weekday> parse_anchor(const std::string& upper) {
  static const std::array<const char*, 7> kDays{"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};
  for (std::size_t i = 0; i < kDays.size(); ++i)
    if (upper == kDays[i]) return static_cast<Weekday>(i);
  return std::nullopt;
}

}  // namespace

Result<Frequency> parse_frequency(std::string_view text) {
  const std::string_view freq = trim_unicode(text);
  if (freq.empty()) return fail(FactorError::eval("empty frequency string"));

  const std::size_t dash = freq.find('-');
  const std::string_view base = freq.substr(0, dash);

  // The step is the longest leading run of non-letters.
  std::size_t step_end = 0;
  // Walks code points, not bytes, because decode_next advances next past one encoded character.
  // For "5min" the loop stops at 'm' with step_end 1; for "W" it stops at once, the step stays
  // empty and the default 1 is kept.
  for (std::size_t i = 0; i < base.size();) {
    std::size_t next = i;
    if (is_alphabetic(decode_next(base, next))) break;
    step_end = i = next;
  }
  const std::string_view step_text = base.substr(0, step_end);
  const std::string_view unit_text = base.substr(step_end);

  Frequency out;
  if (!step_text.empty()) {
    const auto step = parse_step(step_text);
    if (!step) return fail(FactorError::eval(fmt("invalid step in frequency '{}': '{}'", freq, step_text)));
    out.step = *step;
  }
  const auto unit = parse_unit(to_upper(unit_text));
  if (!unit) return fail(FactorError::eval(fmt("unknown time unit '{}' in frequency '{}'", unit_text, freq)));
  out.unit = *unit;
  // The anchor is parsed for any unit, so "D-MON" succeeds with an anchor too, and only week
  // buckets read it; "W-" fails because empty text names no weekday.
  if (dash != std::string_view::npos) {
    const std::string_view anchor_text = freq.substr(dash + 1);
    const auto anchor = parse_anchor(to_upper(anchor_text));
    if (!anchor)
      return fail(FactorError::eval(fmt("unknown anchor weekday '{}' in frequency '{}'", anchor_text, freq)));
    out.anchor = *anchor;
  }
  return out;
}

}  // namespace lirn
