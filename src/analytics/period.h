// A period of the summaries: optional date-time bounds, start inclusive, end exclusive.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "common/dates.h"

namespace lirn {

struct Period {
  std::optional<DateTime> start;  // absent: open
  std::optional<DateTime> end;    // absent: open
  // Holds no date-time: its start lies after, or its end before, every instant a DateTime can hold.
  bool beyond = false;

  bool contains(DateTime d) const { return !beyond && (!start || *start <= d) && (!end || d < *end); }
  // The entries [lo, hi) of an ascending date list inside the period (empty when end precedes start).
  std::pair<std::size_t, std::size_t> slice(std::span<const DateTime> dates) const;
};

}  // namespace lirn
