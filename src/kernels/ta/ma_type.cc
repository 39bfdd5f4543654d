/*
 * Dispatches one of nine moving averages by type number and gives the matching lookback, with the
 * fixed MAMA limits and T3 factor applied here. A period of 1 is handled before the type is looked
 * at.
 */
#include "kernels/ta/ma_type.h"

#include "kernels/ta/adaptive.h"
#include "kernels/ta/average.h"

namespace lirn::ta {

namespace {
constexpr double kMamaFast = 0.5;
constexpr double kMamaSlow = 0.05;
constexpr double kT3Factor = 0.7;
}  // namespace

MaType ma_type_from(std::int32_t code) {
  // Codes 1 .. 8 map to the enumerator of the same number; 0 and any other number become Sma.
  return code >= 1 && code <= 8 ? static_cast<MaType>(code) : MaType::Sma;
}

std::size_t ma_lookback(std::size_t period, MaType type) {
  // Periods 0 and 1 give 0 for every type.
  if (period <= 1) return 0;
  switch (type) {
    case MaType::Sma: return sma_lookback(period);
    case MaType::Ema: return ema_lookback(period);
    case MaType::Wma: return wma_lookback(period);
    case MaType::Dema: return dema_lookback(period);
    case MaType::Tema: return tema_lookback(period);
    case MaType::Trima: return trima_lookback(period);
    case MaType::Kama: return kama_lookback(period);
    // MAMA's lookback does not depend on the period.
    case MaType::Mama: return mama_lookback();
    case MaType::T3: return t3_lookback(period);
  }
  // Reached only for a value outside the nine enumerators.
  return sma_lookback(period);
}

TaResult<Series> moving_average(std::span<const double> x, std::size_t period, MaType type) {
  if (period < 1) return std::unexpected(period_below(period, 1));
  // A copy of x, so even MAMA's limits never apply at period 1.
  if (period == 1) return Series(x.begin(), x.end());
  switch (type) {
    case MaType::Sma: return sma(x, period);
    case MaType::Ema: return ema(x, period, ema_factor(period));
    case MaType::Wma: return wma(x, period);
    case MaType::Dema: return dema(x, period);
    case MaType::Tema: return tema(x, period);
    case MaType::Trima: return trima(x, period);
    case MaType::Kama: return kama(x, period);
    case MaType::Mama: {
      auto lines = mama(x, kMamaFast, kMamaSlow);
      if (!lines) return std::unexpected(lines.error());
      // Only the mama line of MAMA's result is returned; its error passes through unchanged.
      return std::move(lines->mama);
    }
    case MaType::T3: return t3(x, period, kT3Factor);
  }
  return sma(x, period);
}

}  // namespace lirn::ta
