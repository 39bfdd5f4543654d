#include "analytics/record_dates.h"

#include <algorithm>

namespace lirn {
namespace {

DateGroups group_dates(std::span<const SymbolValues> records) {
  std::vector<std::span<const DateTime>> dates;
  dates.reserve(records.size());
  for (const SymbolValues& r : records) dates.emplace_back(r.dates);
  return DateGroups::build(dates);
}

}  // namespace

RecordDates::RecordDates(std::span<const SymbolValues> records)
    : groups_(group_dates(records)), first_row_(records.size() + 1, 0) {
  for (std::size_t k = 0; k < records.size(); ++k) first_row_[k + 1] = first_row_[k] + records[k].dates.size();
}

RecordDates::Place RecordDates::locate(std::uint64_t global_row, std::size_t from) const {
  // The last record whose first row is at or before the row (empty records share their successor's).
  const auto it = std::upper_bound(first_row_.begin() + static_cast<std::ptrdiff_t>(from), first_row_.end(), global_row);
  const auto record = static_cast<std::size_t>(it - first_row_.begin()) - 1;
  return {record, static_cast<std::size_t>(global_row - first_row_[record])};
}

}  // namespace lirn
