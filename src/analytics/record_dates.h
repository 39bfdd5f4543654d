// The rows of an analysis's records grouped by date-time, and the record and row behind each global row.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "analytics/compute_result.h"
#include "session/date_groups.h"

namespace lirn {

// Global rows are numbered record after record, each in its own row order, so the rows of one date
// (ascending) come in record order, and the rows one record holds at one date-time are adjacent.
class RecordDates {
public:
  explicit RecordDates(std::span<const SymbolValues> records);

  struct Place {
    std::size_t record;
    std::size_t row;
  };

  const DateGroups& groups() const { return groups_; }
  // The record and row of a global row; `from` is a record at or before it (a search hint).
  Place locate(std::uint64_t global_row, std::size_t from = 0) const;

private:
  DateGroups groups_;
  std::vector<std::uint64_t> first_row_;  // records + 1 bounds
};

}  // namespace lirn
