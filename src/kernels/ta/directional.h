// Wilder's directional movement after TA-Lib's definitions: +DM/-DM, +DI/-DI, DX and ADX.
#pragma once
#include <cstddef>
#include <span>

#include "kernels/ta/ta_error.h"

namespace lirn::ta {

enum class Direction { Plus, Minus };

// One bar's directional movement: the upward move high - prev_high (Plus) or the downward move
// prev_low - low (Minus) when it exceeds the other and is positive, else 0 (also for NaN).
double directional_move_bar(Direction direction, double high, double low, double prev_high, double prev_low);

// PLUS_DM / MINUS_DM: on row period - 1 the sum of the one-bar moves of rows 1 .. period - 1, then
// Wilder's smoothing S = dm + (S - S / p). period >= 1; never NaN after the warm-up.
TaResult<Series> directional_movement(Direction direction, std::span<const double> high, std::span<const double> low,
                                      std::size_t period);

// PLUS_DI / MINUS_DI: 100 * smoothed move / smoothed true range from row period; 0 where the smoothed
// true range is not positive, NaN once a NaN true range has entered it.
TaResult<Series> directional_indicator(Direction direction, std::span<const double> high,
                                       std::span<const double> low, std::span<const double> close,
                                       std::size_t period);

// DX: 100 * |+DI - -DI| / (+DI + -DI) from row period, with the zero and NaN rules of the indicators.
TaResult<Series> directional_index(std::span<const double> high, std::span<const double> low,
                                   std::span<const double> close, std::size_t period);

// ADX: the mean of the DX values of rows period .. 2 period - 1 on row 2 period - 1, then Wilder's
// average of DX; 0 on rows without a DX (no true range). period >= 2, at least 2 period rows.
TaResult<Series> average_directional_index(std::span<const double> high, std::span<const double> low,
                                           std::span<const double> close, std::size_t period);

}  // namespace lirn::ta
