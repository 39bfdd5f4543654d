#include "kernels/ta/bands.h"

#include <cmath>

#include "kernels/ta/average.h"
#include "kernels/ta/tolerance.h"

namespace lirn::ta {

std::size_t bbands_lookback(std::size_t period) { return sma_lookback(period); }

TaResult<Bands> bbands(std::span<const double> x, std::size_t period, double dev_up, double dev_down) {
  if (period < 1) return std::unexpected(period_below(period, 1));
  const std::size_t lookback = bbands_lookback(period);
  if (too_short_for(lookback, x.size())) return std::unexpected(too_short_error(lookback, x.size()));
  Bands bands{nan_series(x.size()), nan_series(x.size()), nan_series(x.size())};
  const double p = static_cast<double>(period);
  // Running sums of the values and of their squares; the middle band is exactly sma(x, period).
  double total = 0.0, squares = 0.0;
  for (std::size_t i = 0; i < lookback; ++i) {
    total += x[i];
    squares += x[i] * x[i];
  }
  for (std::size_t i = lookback, trailing = 0; i < x.size(); ++i, ++trailing) {
    total += x[i];
    squares += x[i] * x[i];
    const double mean = total / p;
    double variance = squares / p;
    total -= x[trailing];
    squares -= x[trailing] * x[trailing];
    variance -= mean * mean;
    const double sd = near_zero_or_negative(variance) ? 0.0 : std::sqrt(variance);
    bands.middle[i] = mean;
    bands.upper[i] = mean + sd * dev_up;
    bands.lower[i] = mean - sd * dev_down;
  }
  return bands;
}

}  // namespace lirn::ta
