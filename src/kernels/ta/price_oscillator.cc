#include "kernels/ta/price_oscillator.h"

#include <algorithm>
#include <cmath>

#include "kernels/ta/average.h"
#include "kernels/ta/select.h"

namespace lirn::ta {

namespace {

// Both simple averages in one pass. Each running total steps as sma's does (the newest value added,
// the total read, the oldest value dropped), so the averages are sma's to the last bit. The rows go
// in chunks: the totals are taken along the chunk first, then the divisions and `combine` run over
// the whole chunk on vectors.
template <class Combine>
TaResult<Series> oscillate(std::span<const double> x, std::size_t fast, std::size_t slow, Combine combine) {
  const std::size_t shorter = std::min(fast, slow), longer = std::max(fast, slow), n = x.size();
  if (shorter < 1) return std::unexpected(period_below(shorter, 1));
  for (std::size_t p : {shorter, longer}) {
    if (too_short_for(sma_lookback(p), n)) return std::unexpected(too_short_error(sma_lookback(p), n));
  }
  Series out = nan_series(n);
  const double a = static_cast<double>(shorter), b = static_cast<double>(longer);
  double short_total = 0.0, long_total = 0.0;
  for (std::size_t i = 0; i + 1 < shorter; ++i) short_total += x[i];
  for (std::size_t i = 0; i + 1 < longer; ++i) long_total += x[i];
  for (std::size_t i = shorter - 1; i + 1 < longer; ++i) {
    short_total += x[i];
    short_total -= x[i + 1 - shorter];
  }
  constexpr std::size_t kChunk = 256;
  double short_sums[kChunk], long_sums[kChunk];
  for (std::size_t start = longer - 1; start < n; start += kChunk) {
    const std::size_t rows = std::min(kChunk, n - start);
    for (std::size_t k = 0; k < rows; ++k) {
      const std::size_t i = start + k;
      short_total += x[i];
      short_sums[k] = short_total;
      short_total -= x[i + 1 - shorter];
      long_total += x[i];
      long_sums[k] = long_total;
      long_total -= x[i + 1 - longer];
    }
    double* o = out.data() + start;
    for (std::size_t k = 0; k < rows; ++k) o[k] = combine(short_sums[k] / a, long_sums[k] / b);
  }
  return out;
}

const double kMissing = std::nan("");

}  // namespace

TaResult<Series> apo(std::span<const double> x, std::size_t fast, std::size_t slow) {
  return oscillate(x, fast, slow, [](double f, double s) { return select(std::isnan(f) || std::isnan(s), kMissing, f - s); });
}

TaResult<Series> ppo(std::span<const double> x, std::size_t fast, std::size_t slow) {
  return oscillate(x, fast, slow, [](double f, double s) {
    return select(std::isnan(f) || std::isnan(s) || s == 0.0, kMissing, (f - s) / s * 100.0);
  });
}

}  // namespace lirn::ta
