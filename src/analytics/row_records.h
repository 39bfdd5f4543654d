// The record (instrument position) behind each global row of an analysis.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace lirn {

// Global rows are numbered record after record: record k owns [first_rows[k], first_rows[k + 1]).
class RowRecords {
public:
  // first_rows: records + 1 ascending bounds from 0 (a session layout's row offsets), read in place.
  explicit RowRecords(std::span<const std::uint64_t> first_rows) : first_(first_rows) {}

  // The record of a global row; `hint` is a record at or before it. The hint and its successor are
  // tried first: the rows of one date usually come one per record.
  std::size_t record_of(std::uint64_t row, std::size_t hint = 0) const;

private:
  std::span<const std::uint64_t> first_;
};

}  // namespace lirn
