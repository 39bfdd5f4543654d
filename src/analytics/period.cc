#include "analytics/period.h"

#include <algorithm>

namespace lirn {

std::pair<std::size_t, std::size_t> Period::slice(const DateLists& lists) const {
  const std::size_t lo = start ? lists.lower_bound(*start) : 0;
  const std::size_t hi = end ? lists.lower_bound(*end) : lists.size();
  return {lo, std::max(lo, hi)};
}

}  // namespace lirn
