/*
 * Splits a dt column into runs of equal values in one pass: a new range opens wherever dt rises,
 * and the first decrease stops with a Schema error.
 */
#include "utils/common/date_ranges.h"

namespace lirn {

UtilsResult<DateRanges> DateRanges::from_dt(std::span<const std::int64_t> dt) {
  const std::uint64_t n = dt.size();
  std::vector<DateRange> ranges;
  if (n == 0) return DateRanges(std::move(ranges));
  std::uint64_t start = 0;
  for (std::uint64_t k = 1; k < n; ++k) {
    if (dt[k] < dt[k - 1]) return fail(UtilsError::schema("dt must be sorted non-decreasing"));
    if (dt[k] > dt[k - 1]) {
      ranges.push_back({start, k});
      start = k;
    }
  }
  // The last run is closed after the loop; e.g. dt 5, 5, 7 gives [0, 2) and [2, 3).
  ranges.push_back({start, n});
  return DateRanges(std::move(ranges));
}

}  // namespace lirn
