// TA-Lib's moving-average selector: one of nine averages chosen by its type number.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "kernels/ta/ta_error.h"

namespace lirn::ta {

// TA-Lib's numbering: 0 SMA, 1 EMA, 2 WMA, 3 DEMA, 4 TEMA, 5 TRIMA, 6 KAMA, 7 MAMA, 8 T3. Other
// numbers are taken as SMA.
enum class MaType : std::int32_t { Sma = 0, Ema, Wma, Dema, Tema, Trima, Kama, Mama, T3 };
MaType ma_type_from(std::int32_t code);

// A period of 1 is the series itself for every type; otherwise MAMA ignores the period (limits 0.5 and 0.05),
// T3 uses the volume factor 0.7.
std::size_t ma_lookback(std::size_t period, MaType type);
TaResult<Series> moving_average(std::span<const double> x, std::size_t period, MaType type);

}  // namespace lirn::ta
