// Volatility kernels after TA-Lib's definitions: true range, ATR, and the rolling population variance.
#pragma once
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>

#include "kernels/ta/lanes.h"
#include "kernels/ta/ta_error.h"

namespace lirn::ta {

// std::fmax as the C library computes it, bit for bit: the other value when one is NaN (y when both
// are), x on a tie (so fmax(0.0, -0.0) is 0.0 and fmax(-0.0, 0.0) is -0.0). Inline, where the library
// call cost more than the rest of a bar's arithmetic, and without branches (which term of a true range
// is the largest is a coin toss): a max instruction, then a conditional move for a NaN x.
inline double larger_not_nan(double x, double y) {
  const double larger = y > x ? y : x;
  return x != x ? y : larger;
}

// One bar's true range: the largest of high - low, |high - prev_close| and |low - prev_close| that is
// not NaN, taken pairwise in that order. A missing high leaves |low - prev_close|, a missing previous
// close leaves high - low; only a bar whose three terms are all NaN has no true range.
inline double true_range_bar(double high, double low, double prev_close) {
  return larger_not_nan(larger_not_nan(high - low, std::fabs(high - prev_close)), std::fabs(low - prev_close));
}

// larger_not_nan and true_range_bar in every lane.
inline LaneVector lane_larger_not_nan(LaneVector x, LaneVector y) {
  const LaneVector larger = y > x ? y : x;
  return x != x ? y : larger;
}
inline LaneVector lane_true_range(LaneVector high, LaneVector low, LaneVector prev_close) {
  return lane_larger_not_nan(lane_larger_not_nan(high - low, lane_fabs(high - prev_close)),
                             lane_fabs(low - prev_close));
}

// The length check of a kernel over high, low and close: the smaller of low's and close's lengths
// against high's when either differs.
std::optional<TaError> hlc_mismatch(std::span<const double> high, std::span<const double> low,
                                    std::span<const double> close);

// TRANGE: NaN on row 0, the true range from row 1; at least 2 rows.
TaResult<Series> trange(std::span<const double> high, std::span<const double> low, std::span<const double> close);

// ATR: the mean of the first period true ranges on row period, then Wilder's (tr + atr * (p - 1)) / p.
// period >= 1 and more rows than the period; a NaN true range (a bar with no term) stays in the average.
TaResult<Series> atr(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                     std::size_t period);
// atr of kSeriesLanes instruments' bars at once, all of one length, each lane's values atr's to the last
// bit; false, with nothing written, where atr would refuse them.
bool atr_lanes(LaneInputs high, LaneInputs low, LaneInputs close, std::size_t period, LaneOutputs out);

// Population variance of the last period values from running sums of values and squares (a NaN or
// infinity stays in them); all NaN when period is 0 or longer than x. A window of one value gives
// exactly 0. Never fails.
Series rolling_population_variance(std::span<const double> x, std::size_t period);

}  // namespace lirn::ta
