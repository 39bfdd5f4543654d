// Change against the row a period earlier after TA-Lib's MOM, ROC, ROCP and ROCR, and BOP.
#pragma once
#include <cstddef>
#include <span>

#include "kernels/ta/ta_error.h"

namespace lirn::ta {

// Row i from x[i] and base = x[i - period]; rows before period NaN; period >= 1 and more rows than
// period. ROC, ROCP and ROCR give 0 where the base is 0 (NaN where x[i] is NaN).
enum class Change { Mom, Roc, Rocp, Rocr };
std::size_t change_lookback(std::size_t period);
TaResult<Series> change(std::span<const double> x, std::size_t period, Change kind);

// Balance of power: (close - open) / (high - low) where the range is above 0, else 0; NaN on rows with
// a NaN input. Every series as long as open.
TaResult<Series> bop(std::span<const double> open, std::span<const double> high, std::span<const double> low,
                     std::span<const double> close);

}  // namespace lirn::ta
