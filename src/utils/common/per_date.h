// run_per_date: splits a batch sorted by dt into dates and fills each date's slice of a result column.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "utils/common/utils_error.h"

namespace lirn {

// One date's values in, that date's results (same length, same row order) out.
using DateKernel = std::function<void(std::span<const double> values, std::span<double> out)>;

// An empty column for zero rows; otherwise the row limit, then DateRanges::from_dt, then the kernel for
// every date on the worker pool, each writing its own slice. dt and values have the same length.
UtilsResult<std::vector<double>> run_per_date(std::span<const std::int64_t> dt, std::span<const double> values,
                                              const DateKernel& kernel);

}  // namespace lirn
