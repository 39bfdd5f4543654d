// Moving averages after TA-Lib's definitions: SMA, EMA, WMA, TRIMA, DEMA, TEMA and T3 over one series.
#pragma once
#include <cstddef>
#include <span>

#include "kernels/ta/ta_error.h"

namespace lirn::ta {

// Every kernel returns x.size() values, NaN on the first lookback rows, or a TaError: the period rule is
// checked before the length. NaN inputs are not skipped: they enter the running state and stay there.

std::size_t sma_lookback(std::size_t period);
TaResult<Series> sma(std::span<const double> x, std::size_t period);

// The usual smoothing factor 2 / (period + 1).
double ema_factor(std::size_t period);
std::size_t ema_lookback(std::size_t period);
// Seeded with the simple mean of the first period values, then prev + (x - prev) * k; period 1 with
// k = 1 returns x.
TaResult<Series> ema(std::span<const double> x, std::size_t period, double k);

std::size_t wma_lookback(std::size_t period);
TaResult<Series> wma(std::span<const double> x, std::size_t period);

// Triangular average: weights rising to the middle of the window and falling after. Period 1 returns x.
std::size_t trima_lookback(std::size_t period);
TaResult<Series> trima(std::span<const double> x, std::size_t period);

// 2 EMA - EMA(EMA); period >= 2.
std::size_t dema_lookback(std::size_t period);
TaResult<Series> dema(std::span<const double> x, std::size_t period);

// 3 EMA - 3 EMA(EMA) + EMA(EMA(EMA)); period >= 2.
std::size_t tema_lookback(std::size_t period);
TaResult<Series> tema(std::span<const double> x, std::size_t period);

// Tillson's T3: six cascaded EMAs combined by the volume factor; period >= 2.
std::size_t t3_lookback(std::size_t period);
TaResult<Series> t3(std::span<const double> x, std::size_t period, double vfactor);

}  // namespace lirn::ta
