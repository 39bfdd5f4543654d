// Cross-sectional sorting weights: per date, long the top fraction and short the bottom fraction of a factor.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "utils/common/float_column.h"
#include "utils/common/utils_error.h"

namespace lirn {

enum class WeightingMethod { Equal = 0, RankWeighted = 1 };

// "equal" or "rank_weighted", compared exactly.
UtilsResult<WeightingMethod> parse_weighting_method(std::string_view text);

struct CsSortingParams {
  double top_pct;
  double bottom_pct;
  WeightingMethod method;
};

// One date: ranks the values from the highest down (IEEE total order, ties to the earlier row) and writes
// each row's weight to out (same length and row order as values).
void cs_sorting_kernel(std::span<const double> values, const CsSortingParams& params, std::span<double> out);

// The parameter and data checks, then the kernel for every date of a batch sorted by dt.
UtilsResult<std::vector<double>> run_cs_sorting(std::span<const std::int64_t> dt, const FloatColumn& factor,
                                                const CsSortingParams& params);

}  // namespace lirn
