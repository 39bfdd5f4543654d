// Parabolic stop-and-reverse after TA-Lib's SAR and SAREXT.
#pragma once
#include <cstddef>
#include <span>

#include "kernels/ta/ta_error.h"

namespace lirn::ta {

// SAREXT's eight settings in TA-Lib's order. Any value is accepted and enters the arithmetic as it is.
struct SarSettings {
  double start_value = 0.0;        // 0: direction from the first two rows; > 0 long, < 0 short at |value|
  double offset_on_reverse = 0.0;  // the new stop moves away from the price by this fraction of itself
  double af_init_long = 0.0;
  double af_long = 0.0;
  double af_max_long = 0.0;
  double af_init_short = 0.0;
  double af_short = 0.0;
  double af_max_short = 0.0;
};

// Row 0 NaN, every later row the stop in force (NaN on a row whose high or low is NaN); high and low
// of one length and at least 2 rows.
std::size_t sar_lookback();
// SAR: one acceleration step for both sides, growing on each new extreme up to `maximum`.
TaResult<Series> sar(std::span<const double> high, std::span<const double> low, double acceleration,
                     double maximum);
// SAREXT: rows with a short position carry the stop negated.
TaResult<Series> sar_ext(std::span<const double> high, std::span<const double> low, const SarSettings& s);

}  // namespace lirn::ta
