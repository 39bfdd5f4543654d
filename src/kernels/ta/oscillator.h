// Oscillators after TA-Lib's definitions: Wilder's RSI with a flat stretch at 100, CMO, CCI, TRIX and AROONOSC.
#pragma once
#include <cstddef>
#include <span>

#include "kernels/ta/lanes.h"
#include "kernels/ta/ta_error.h"

namespace lirn::ta {

// Every kernel refuses a period below 2 first (after the length check of the multi-input ones).

// RSI as 100 - 100 / (avg gain / avg loss + 1) from Wilder-averaged one-row moves: 100 where the average
// loss is exactly 0 (a flat stretch too), NaN from the first NaN move on. More rows than the period.
TaResult<Series> rsi_flat_high(std::span<const double> x, std::size_t period);
// rsi_flat_high of kSeriesLanes instruments' series at once, all of one length, each lane's values
// rsi_flat_high's to the last bit; false, with nothing written, where it would refuse them.
bool rsi_flat_high_lanes(LaneInputs x, std::size_t period, LaneOutputs out);

// CMO: 100 * (G - L) / (G + L) of Wilder-smoothed gain and loss sums; 0 where G + L is not positive,
// NaN from the first NaN move on. More rows than the period.
TaResult<Series> cmo(std::span<const double> x, std::size_t period);

// CCI: (tp - mean) / (0.015 * mean deviation) of the typical price over the last period rows, each
// window summed afresh; 0 where the mean deviation is 0, NaN while the window holds a NaN.
TaResult<Series> cci(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                     std::size_t period);

// TRIX: the one-row percentage change of a triple EMA (each seeded with the mean of its first period
// inputs, stepped by one fused multiply-add); 0 where the previous value is 0. More than 3 period - 2 rows.
TaResult<Series> trix(std::span<const double> x, std::size_t period);

// AROONOSC: Aroon up minus Aroon down over the last period + 1 rows, the later row winning ties; a NaN
// never displaces an extreme. More rows than the period.
TaResult<Series> aroon_oscillator(std::span<const double> high, std::span<const double> low, std::size_t period);

}  // namespace lirn::ta
