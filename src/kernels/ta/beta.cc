/*
 * Slides four running sums of paired one-row returns (x, y, x squared and x times y) along both
 * series, adding the newest row before each slope is written and dropping the oldest after, so
 * each row costs a fixed amount of work.
 */
#include "kernels/ta/beta.h"

#include <cmath>

namespace lirn::ta {
namespace {

// Reads row t - 1, so t must be at least 1.
inline double one_row_return(std::span<const double> s, std::size_t t) {
  const double previous = s[t - 1];
  return std::fabs(previous) < 1e-14 ? 0.0 : (s[t] - previous) / previous;
}

}  // namespace

TaResult<Series> beta(std::span<const double> x, std::span<const double> y, std::size_t period) {
  const std::size_t n = x.size();
  Series out = nan_series(n);
  if (period == 0 || n <= period) return out;
  if (y.size() < n) return std::unexpected(TaError::length_mismatch(n, y.size()));
  const double p = static_cast<double>(period);
  double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
  auto add = [&](std::size_t t) {
    const double rx = one_row_return(x, t), ry = one_row_return(y, t);
    sx += rx;
    sy += ry;
    sxx = std::fma(rx, rx, sxx);
    sxy = std::fma(rx, ry, sxy);
  };
  // Row 0 has no return, so seeding covers rows 1 .. period - 1.
  for (std::size_t t = 1; t < period; ++t) add(t);
  for (std::size_t t = period; t < n; ++t) {
    add(t);
    const double num = p * sxy - sx * sy;
    const double den = p * sxx - sx * sx;
    out[t] = std::fabs(den) < 1e-14 ? 0.0 : num / den;
    // Row t + 1 - period leaves before row t + 1 enters; e.g. period 3, t 3: rows 1 .. 3 gave the
    // slope and row 1 leaves.
    const double rx = one_row_return(x, t + 1 - period), ry = one_row_return(y, t + 1 - period);
    sx -= rx;
    sy -= ry;
    sxx = std::fma(-rx, rx, sxx);
    sxy = std::fma(-rx, ry, sxy);
  }
  return out;
}

}  // namespace lirn::ta
