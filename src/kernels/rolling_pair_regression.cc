/*
 * Fits ordinary least squares of x on a regressor over a fixed-length window ending at each row,
 * rebuilding the sums for every window, and returns the slope or the residual of the window's last
 * row. counter_length separately tests whether y is a leading row counter.
 */
#include "kernels/rolling_pair_regression.h"

#include <cmath>

#include "common/fault.h"
#include "kernels/rolling_window.h"

namespace lirn {

using namespace rolling;

std::optional<std::size_t> counter_length(std::span<const double> y) {
  std::size_t n = 0;
  while (n < y.size() && !std::isnan(y[n])) ++n;
  if (n < 2) return std::nullopt;
  for (std::size_t k = n; k < y.size(); ++k)
    if (!std::isnan(y[k])) return std::nullopt;
  for (std::size_t k = 0; k < n; ++k)
    if (!(std::fabs(y[k] - static_cast<double>(k + 1)) <= 0.6)) return std::nullopt;
  return n;
}

namespace {

struct Fit {
  double beta = kNaN;
  double alpha = kNaN;
};

// Least squares over the window of `length` rows ending at row t.
Fit fit_window(std::span<const double> x, Regressor reg, std::size_t length, std::size_t t) {
  const std::size_t first = t + 1 - length;
  double sx = 0.0, sr = 0.0, sxr = 0.0, srr = 0.0;
  std::size_t m = 0;
  double first_r = kNaN;
  bool all_equal = true;
  for (std::size_t j = 0; j < length; ++j) {
    const double xv = x[first + j];
    // In sequence mode the regressor is the row's 1-based position within the window.
    const double rv = reg.sequence ? static_cast<double>(j + 1) : checked_at(reg.y, first + j);
    if (std::isnan(xv) || std::isnan(rv)) continue;
    if (m == 0) first_r = rv;
    // A constant regressor has zero spread, so no slope can be fitted.
    all_equal = all_equal && rv == first_r;
    ++m;
    sx += xv;
    sr += rv;
    sxr += xv * rv;
    srr += rv * rv;
  }
  if (m < 2 || all_equal) return {};
  const double count = static_cast<double>(m);
  // den is m^2 times the population variance of r.
  const double den = count * srr - sr * sr;
  if (std::fabs(den) <= 1e-12) return {};
  // For r = 1, 2 and x = 3, 5: den = 2*5 - 9 = 1, beta = 2*13 - 3*8 = 2 and alpha = 5*8 - 3*13 =
  // 1, so x = 1 + 2r.
  return {(count * sxr - sr * sx) / den, (srr * sx - sr * sxr) / den};
}

template <bool Residual>
std::vector<double> regression(std::span<const double> x, Regressor reg, std::size_t length) {
  const std::size_t n = x.size();
  std::vector<double> out(n, kNaN);
  if (length == 0 || length > n) return out;
  // Row length - 1 is the first row with a full window; earlier rows keep NaN.
  for (std::size_t t = length - 1; t < n; ++t) {
    const Fit fit = fit_window(x, reg, length, t);
    if constexpr (Residual) {
      // In sequence mode the last row always has the regressor value length.
      const double last_r = reg.sequence ? static_cast<double>(length) : reg.y[t];
      out[t] = x[t] - (fit.beta * last_r + fit.alpha);
    } else {
      out[t] = fit.beta;
    }
  }
  return out;
}

}  // namespace

std::vector<double> rolling_regression_slope(std::span<const double> x, Regressor r, std::size_t length) {
  return regression<false>(x, r, length);
}

std::vector<double> rolling_regression_residual(std::span<const double> x, Regressor r, std::size_t length) {
  return regression<true>(x, r, length);
}

}  // namespace lirn
