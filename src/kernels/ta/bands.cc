#include "kernels/ta/bands.h"

#include <algorithm>
#include <cmath>

#include "kernels/ta/average.h"
#include "kernels/ta/select.h"
#include "kernels/ta/tolerance.h"

namespace lirn::ta {

std::size_t bbands_lookback(std::size_t period) { return sma_lookback(period); }

TaResult<Bands> bbands(std::span<const double> x, std::size_t period, double dev_up, double dev_down) {
  if (period < 1) return std::unexpected(period_below(period, 1));
  const std::size_t lookback = bbands_lookback(period);
  if (too_short_for(lookback, x.size())) return std::unexpected(too_short_error(lookback, x.size()));
  Bands bands{nan_series(x.size()), nan_series(x.size()), nan_series(x.size())};
  const double p = static_cast<double>(period);
  // Running sums of the values and of their squares; the middle band is exactly sma(x, period). The
  // rows go in chunks: the sums are taken along the chunk first, then the divisions, square roots and
  // bands run over the chunk on vectors.
  double total = 0.0, squares = 0.0;
  for (std::size_t i = 0; i < lookback; ++i) {
    total += x[i];
    squares += x[i] * x[i];
  }
  constexpr std::size_t kChunk = 256;
  double totals[kChunk], square_sums[kChunk];
  for (std::size_t start = lookback; start < x.size(); start += kChunk) {
    const std::size_t rows = std::min(kChunk, x.size() - start);
    for (std::size_t k = 0; k < rows; ++k) {
      const double in = x[start + k], out = x[start + k - lookback];
      total += in;
      squares += in * in;
      totals[k] = total;
      square_sums[k] = squares;
      total -= out;
      squares -= out * out;
    }
    double* upper = bands.upper.data() + start;
    double* middle = bands.middle.data() + start;
    double* lower = bands.lower.data() + start;
    for (std::size_t k = 0; k < rows; ++k) {
      const double mean = totals[k] / p;
      const double variance = square_sums[k] / p - mean * mean;
      const double sd = select(near_zero_or_negative(variance), 0.0, std::sqrt(variance));
      middle[k] = mean;
      upper[k] = mean + sd * dev_up;
      lower[k] = mean - sd * dev_down;
    }
  }
  return bands;
}

}  // namespace lirn::ta
