// Adaptive moving averages after TA-Lib's definitions: Kaufman's KAMA and Ehlers' MESA MAMA/FAMA.
#pragma once
#include <cstddef>
#include <span>

#include "kernels/ta/ta_error.h"

namespace lirn::ta {

// KAMA: smoothing between 2/31 and 2/3 by the efficiency ratio over period + 1 values, seeded with
// x[period - 1]; period >= 2.
std::size_t kama_lookback(std::size_t period);
TaResult<Series> kama(std::span<const double> x, std::size_t period);

struct MamaLines {
  Series mama;
  Series fama;
};

// MAMA and its following line FAMA, driven by the phase rate of a Hilbert transform of the
// 4-bar weighted price. Checks the length (at least 33 values) before the limits:
// fastlimit in (0, 1], slowlimit in (0, fastlimit).
std::size_t mama_lookback();
TaResult<MamaLines> mama(std::span<const double> x, double fastlimit, double slowlimit);

}  // namespace lirn::ta
