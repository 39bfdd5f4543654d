// Compatibility rolling statistics of one series: TSMax, TSMin, TSSum, TSMean, TSCount, TSStd, TSVar, TSSkew, TSKurt, TSMad, TSMedian, TSQuantile, TSPercentile, TSRank.
#pragma once
#include <span>

#include "expr/registration.h"

namespace lirn {

std::span<const OperatorRegistration> compat_rolling_records();

}  // namespace lirn
