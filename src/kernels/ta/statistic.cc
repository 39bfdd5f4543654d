/*
 * Sliding-window least-squares fits and Pearson correlation, each from running sums that are
 * stepped by one row instead of re-summing the window. linear_fit keeps the value sum and the
 * abscissa-weighted sum and hands each row's slope and value sum to a callback, which
 * linearreg_slope and linearreg use to fill their series after refuse_fit has applied their shared
 * refusals. correl keeps five sums (x, y, their squares and their product) the same way. Rows
 * before period - 1 stay NaN.
 */
#include "kernels/ta/statistic.h"

#include <cmath>
#include <optional>

#include "kernels/correlation_bound.h"

namespace lirn::ta {

// Period 0 maps to 0 instead of wrapping; callers refuse such periods first.
std::size_t linearreg_slope_lookback(std::size_t period) { return period == 0 ? 0 : period - 1; }

namespace {

// Least-squares fit over every window of `period` values from running sums; emit(t, slope, sums)
// receives the slope and the window's value sum at each row t from period - 1 on. x.size() >= period >= 2.
template <class Emit>
void linear_fit(std::span<const double> x, std::size_t period, Emit emit) {
  // Abscissa k = 0 for the oldest value of a window up to p - 1 for the newest.
  const double p = static_cast<double>(period);
  const double sk = (p - 1.0) * p / 2.0;
  const double sk2 = (p - 1.0) * p * (2.0 * p - 1.0) / 6.0;
  // For p = 3: sk = 3, sk2 = 5, divisor = 15 - 9 = 6; for p = 2 it is 1, so it is positive for
  // every period that passes refuse_fit.
  const double divisor = p * sk2 - sk * sk;
  double sy = 0.0, sky = 0.0;
  for (std::size_t k = 0; k < period; ++k) {
    sy += x[k];
    sky += static_cast<double>(k) * x[k];
  }
  for (std::size_t t = period - 1;; ++t) {
    // Window [1, 2, 3]: sy = 6, sky = 8, slope = (24 - 18) / 6 = 1.
    emit(t, (p * sky - sk * sy) / divisor, sy);
    if (t + 1 == x.size()) break;
    // Moving on one row lowers every abscissa by one and drops the oldest value.
    const double leaving = x[t + 1 - period], entering = x[t + 1];
    // Window [1, 2, 3] then 4 enters (p = 3): (8 - 6) + 1 + 2 * 4 = 11, which is 1 * 2 + 2 * 3 + 2
    // * 4 worked fresh.
    sky = ((sky - sy) + leaving) + (p - 1.0) * entering;
    sy = (sy - leaving) + entering;
  }
}

std::optional<TaError> refuse_fit(std::span<const double> x, std::size_t period) {
  if (period < 2) return period_below(period, 2);
  if (too_short_for(linearreg_slope_lookback(period), x.size()))
    return too_short_error(linearreg_slope_lookback(period), x.size());
  return std::nullopt;
}

}  // namespace

TaResult<Series> linearreg_slope(std::span<const double> x, std::size_t period) {
  if (auto refused = refuse_fit(x, period)) return std::unexpected(std::move(*refused));
  Series out = nan_series(x.size());
  linear_fit(x, period, [&](std::size_t t, double slope, double) { out[t] = slope; });
  return out;
}

TaResult<LinearFit> linearreg(std::span<const double> x, std::size_t period) {
  if (auto refused = refuse_fit(x, period)) return std::unexpected(std::move(*refused));
  LinearFit fit{nan_series(x.size()), nan_series(x.size())};
  const double p = static_cast<double>(period);
  const double sk = (p - 1.0) * p / 2.0;
  linear_fit(x, period, [&](std::size_t t, double slope, double sum) {
    fit.slope[t] = slope;
    // The mean minus slope times the mean abscissa; window [1, 2, 3] gives (6 - 3) / 3 = 1, the
    // line's value at k = 0.
    fit.intercept[t] = (sum - sk * slope) / p;
  });
  return fit;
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
    // A constant window (or a rounding-negative spread) gives 0, while a NaN spread passes through
    // as NaN.
    out[t] = spread > 0.0 ? bound_correlation((p * sxy - sx * sy) / std::sqrt(spread))
                          : std::isnan(spread) ? spread : 0.0;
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
