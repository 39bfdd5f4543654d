#include "kernels/ta/bands.h"

#include <cmath>

#include "kernels/ta/tolerance.h"

#include "kernels/ta/average.h"

namespace lirn::ta {

std::size_t bbands_lookback(std::size_t period) { return sma_lookback(period); }

TaResult<Bands> bbands(std::span<const double> x, std::size_t period, double dev_up, double dev_down) {
  auto middle = sma(x, period);
  if (!middle) return std::unexpected(std::move(middle.error()));
  Bands bands{nan_series(x.size()), std::move(*middle), nan_series(x.size())};
  const std::size_t lookback = bbands_lookback(period);
  const double p = static_cast<double>(period);
  double squares = 0.0;
  for (std::size_t i = 0; i < lookback; ++i) squares += x[i] * x[i];
  for (std::size_t i = lookback, trailing = 0; i < x.size(); ++i, ++trailing) {
    squares += x[i] * x[i];
    double variance = squares / p;
    squares -= x[trailing] * x[trailing];
    const double mean = bands.middle[i];
    variance -= mean * mean;
    const double sd = near_zero_or_negative(variance) ? 0.0 : std::sqrt(variance);
    bands.upper[i] = mean + sd * dev_up;
    bands.lower[i] = mean - sd * dev_down;
  }
  return bands;
}

}  // namespace lirn::ta
