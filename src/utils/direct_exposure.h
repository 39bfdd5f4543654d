// Direct-exposure weights: per date, weights proportional to a normalised factor with gross exposure = leverage.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "utils/common/float_column.h"
#include "utils/common/utils_error.h"

namespace lirn {

enum class NormalizeMethod { ZScore = 0, Rank = 1, MinMax = 2 };

// "zscore", "rank" or "minmax", compared exactly.
UtilsResult<NormalizeMethod> parse_normalize_method(std::string_view text);

struct DirectExposureParams {
  double leverage;
  double max_weight;
  double min_weight;
  NormalizeMethod method;
  bool risk_neutral;
};

// One date: normalise, scale by the leverage, optionally demean, zero the small weights, rescale to the
// leverage and clamp into [-max_weight, max_weight]. out has the length and row order of values. Returns
// false, leaving out unspecified, when the leverage is so large that a weight or the gross exposure
// overflows to infinity.
bool direct_exposure_kernel(std::span<const double> values, const DirectExposureParams& params,
                            std::span<double> out);

// The parameter and data checks, then the kernel for every date of a batch sorted by dt; InvalidParameter
// "leverage is too large: the weights overflow to infinity" when a date's weights overflow.
UtilsResult<std::vector<double>> run_direct_exposure(std::span<const std::int64_t> dt, const FloatColumn& factor,
                                                     const DirectExposureParams& params);

}  // namespace lirn
