#include "kernels/ta/statistic.h"

#include <cmath>

namespace lirn::ta {

std::size_t linearreg_slope_lookback(std::size_t period) { return period == 0 ? 0 : period - 1; }

TaResult<Series> linearreg_slope(std::span<const double> x, std::size_t period) {
  if (period < 2) return std::unexpected(period_below(period, 2));
  const std::size_t lookback = linearreg_slope_lookback(period);
  if (too_short_for(lookback, x.size())) return std::unexpected(too_short_error(lookback, x.size()));
  // Abscissa k = 0 for the oldest value of a window up to p - 1 for the newest.
  const double p = static_cast<double>(period);
  const double sk = (p - 1.0) * p / 2.0;
  const double sk2 = (p - 1.0) * p * (2.0 * p - 1.0) / 6.0;
  const double divisor = p * sk2 - sk * sk;
  double sy = 0.0, sky = 0.0;
  for (std::size_t k = 0; k < period; ++k) {
    sy += x[k];
    sky += static_cast<double>(k) * x[k];
  }
  Series out = nan_series(x.size());
  for (std::size_t t = lookback;; ++t) {
    out[t] = (p * sky - sk * sy) / divisor;
    if (t + 1 == x.size()) break;
    // Moving on one row lowers every abscissa by one and drops the oldest value.
    const double leaving = x[t + 1 - period], entering = x[t + 1];
    sky = ((sky - sy) + leaving) + (p - 1.0) * entering;
    sy = (sy - leaving) + entering;
  }
  return out;
}

std::size_t correl_lookback(std::size_t period) { return period == 0 ? 0 : period - 1; }

TaResult<Series> correl(std::span<const double> x, std::span<const double> y, std::size_t period) {
  if (period < 1) return std::unexpected(period_below(period, 1));
  if (y.size() != x.size()) return std::unexpected(TaError::length_mismatch(x.size(), y.size()));
  const std::size_t lookback = correl_lookback(period);
  if (too_short_for(lookback, x.size())) return std::unexpected(too_short_error(lookback, x.size()));
  const double p = static_cast<double>(period);
  double sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
  for (std::size_t i = 0; i <= lookback; ++i) {
    sx += x[i];
    sy += y[i];
    sxx += x[i] * x[i];
    syy += y[i] * y[i];
    sxy += x[i] * y[i];
  }
  Series out = nan_series(x.size());
  for (std::size_t t = lookback;; ++t) {
    const double vx = p * sxx - sx * sx;
    const double vy = p * syy - sy * sy;
    const double spread = vx * vy;
    out[t] = spread > 0.0 ? (p * sxy - sx * sy) / std::sqrt(spread) : std::isnan(spread) ? spread : 0.0;
    if (t + 1 == x.size()) break;
    const double xo = x[t + 1 - period], yo = y[t + 1 - period], xi = x[t + 1], yi = y[t + 1];
    sx += xi - xo;
    sy += yi - yo;
    sxx += xi * xi - xo * xo;
    syy += yi * yi - yo * yo;
    sxy += xi * yi - xo * yo;
  }
  return out;
}

}  // namespace lirn::ta
