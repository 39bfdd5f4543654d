#include "kernels/ta/price_oscillator.h"

#include <algorithm>
#include <cmath>

#include "kernels/ta/average.h"

namespace lirn::ta {

namespace {

template <class Combine>
TaResult<Series> oscillate(std::span<const double> x, std::size_t fast, std::size_t slow, Combine combine) {
  auto shorter = sma(x, std::min(fast, slow));
  if (!shorter) return std::unexpected(shorter.error());
  auto longer = sma(x, std::max(fast, slow));
  if (!longer) return std::unexpected(longer.error());
  Series& out = *shorter;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double f = out[i], s = (*longer)[i];
    out[i] = std::isnan(f) || std::isnan(s) ? std::nan("") : combine(f, s);
  }
  return std::move(out);
}

}  // namespace

TaResult<Series> apo(std::span<const double> x, std::size_t fast, std::size_t slow) {
  return oscillate(x, fast, slow, [](double f, double s) { return f - s; });
}

TaResult<Series> ppo(std::span<const double> x, std::size_t fast, std::size_t slow) {
  return oscillate(x, fast, slow, [](double f, double s) { return s == 0.0 ? std::nan("") : (f - s) / s * 100.0; });
}

}  // namespace lirn::ta
