// Volume indicators after TA-Lib's definitions: the accumulation/distribution line, its oscillator, OBV and MFI.
#pragma once
#include <cstddef>
#include <optional>
#include <span>

#include "kernels/ta/ta_error.h"

namespace lirn::ta {

// The length check of a kernel over high, low, close and volume: the smallest other length against
// high's when any differs.
std::optional<TaError> hlcv_mismatch(std::span<const double> high, std::span<const double> low,
                                     std::span<const double> close, std::span<const double> volume);

// AD: the running sum of clv * volume, clv = ((close - low) - (high - close)) / (high - low), 0 where
// high - low is not positive; the product is added on every row. Empty input gives an empty line.
TaResult<Series> accumulation_distribution(std::span<const double> high, std::span<const double> low,
                                           std::span<const double> close, std::span<const double> volume);

// ADOSC: EMA(fast) - EMA(slow) of the AD line, both seeded with its first value; NaN on the first
// max(fast, slow) - 1 rows. At least max(fast, slow) >= 1 rows.
TaResult<Series> accumulation_distribution_oscillator(std::span<const double> high, std::span<const double> low,
                                                      std::span<const double> close,
                                                      std::span<const double> volume, std::size_t fast,
                                                      std::size_t slow);

// OBV: starts at volume[0] and adds or subtracts each volume as the close rises or falls.
TaResult<Series> on_balance_volume(std::span<const double> close, std::span<const double> volume);

// MFI: 100 - 100 / (positive flow / negative flow + 1) over the last period typical-price moves, from
// running sums; 100 where the negative flow is 0. A row with a NaN typical price adds to neither sum; a NaN
// flow that enters a sum (a missing volume) makes the index NaN from there on.
TaResult<Series> money_flow_index(std::span<const double> high, std::span<const double> low,
                                  std::span<const double> close, std::span<const double> volume,
                                  std::size_t period);

}  // namespace lirn::ta
