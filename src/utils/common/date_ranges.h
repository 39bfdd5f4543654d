// DateRanges: the half-open row ranges of each run of equal dt values in a batch sorted by dt.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "utils/common/utils_error.h"

namespace lirn {

struct DateRange {
  std::uint64_t start;
  std::uint64_t end;
  bool operator==(const DateRange&) const = default;
};

class DateRanges {
public:
  // Schema "dt must be sorted non-decreasing" at the first decrease; validity is not read.
  static UtilsResult<DateRanges> from_dt(std::span<const std::int64_t> dt);

  const std::vector<DateRange>& ranges() const { return ranges_; }
  std::size_t size() const { return ranges_.size(); }
  const DateRange& operator[](std::size_t i) const { return ranges_[i]; }

private:
  explicit DateRanges(std::vector<DateRange> ranges) : ranges_(std::move(ranges)) {}
  std::vector<DateRange> ranges_;
};

}  // namespace lirn
