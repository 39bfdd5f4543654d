// The normalisation methods that compare a series with its TA-Lib moving average or regression:
// sma, ema, wma, dema, tema, trima, kama, mama, t3, linear_slope, double_sma, triple_sma, linear_r2_norm.
#pragma once
#include <span>
#include <vector>

#include "utils/ts_norm/method.h"

namespace lirn {

// `method` has passed validate() and is of one of the kinds above.
UtilsResult<std::vector<double>> apply_average_method(const TsNormMethod& method, std::span<const double> x);

}  // namespace lirn
