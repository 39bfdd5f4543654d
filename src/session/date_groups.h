// DateGroups: the global rows of each distinct date-time of a call, in ascending date-time order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/dates.h"

namespace lirn {

// One group per distinct date-time (compared whole, to the nanosecond), groups ascending by date-time,
// each group's global rows ascending. Every row belongs to exactly one group. Stored flat: one row list
// cut into groups by offsets.
class DateGroups {
public:
  DateGroups() : offsets_(1, 0) {}

  // Groups the rows of the instruments, numbered globally: instrument after instrument, each in its
  // own row order. Runs on the worker pool.
  static DateGroups build(std::span<const std::span<const DateTime>> instruments);

  std::size_t size() const { return dates_.size(); }
  bool empty() const { return dates_.empty(); }
  DateTime date(std::size_t group) const { return dates_[group]; }
  std::span<const std::uint64_t> rows(std::size_t group) const {
    return {rows_.get() + offsets_[group], offsets_[group + 1] - offsets_[group]};
  }

private:
  std::vector<DateTime> dates_;         // distinct, ascending
  std::vector<std::size_t> offsets_;    // size() + 1 bounds into rows_
  // Every global row, grouped by date; left uninitialised (from the buffer pool) until the workers place
  // the rows.
  std::shared_ptr<std::uint64_t[]> rows_;
};

}  // namespace lirn
