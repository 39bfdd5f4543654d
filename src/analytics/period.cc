/*
 * Maps a period onto an ascending date list by binary search for its start and end.
 */
#include "analytics/period.h"

#include <algorithm>

namespace lirn {

std::pair<std::size_t, std::size_t> Period::slice(std::span<const DateTime> dates) const {
  if (beyond) return {0, 0};
  const auto first_at = [&](DateTime d) {
    return static_cast<std::size_t>(std::lower_bound(dates.begin(), dates.end(), d) - dates.begin());
  };
  const std::size_t lo = start ? first_at(*start) : 0;
  const std::size_t hi = end ? first_at(*end) : dates.size();
  // E.g. a start found at index 4 and an end at index 2 give {4, 4}.
  return {lo, std::max(lo, hi)};
}

}  // namespace lirn
