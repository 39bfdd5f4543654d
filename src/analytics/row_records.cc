#include "analytics/row_records.h"

#include <algorithm>

namespace lirn {

std::size_t RowRecords::record_of(std::uint64_t row, std::size_t hint) const {
  const std::size_t records = first_.size() - 1;
  if (hint < records && first_[hint] <= row && row < first_[hint + 1]) return hint;
  if (hint + 1 < records && first_[hint + 1] <= row && row < first_[hint + 2]) return hint + 1;
  // The last record whose first row is at or before the row (empty records share their successor's).
  const auto it = std::upper_bound(first_.begin() + static_cast<std::ptrdiff_t>(hint), first_.end(), row);
  return static_cast<std::size_t>(it - first_.begin()) - 1;
}

}  // namespace lirn
