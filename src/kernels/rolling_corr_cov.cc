/*
 * Rolling correlation and covariance of two aligned series share one sliding loop. slide_pairs
 * checks the inputs, moves PairSums over the rows and applies either statistic to the sums after
 * each row. PairSums holds plain running sums of x, y, xy, x^2 and y^2 over the valid finite
 * pairs, plus a count of pairs holding an infinity. The vector overloads allocate through
 * new_series and call the span forms.
 */
#include "kernels/rolling_corr_cov.h"

#include <cmath>

#include "common/fault.h"
#include "kernels/correlation_bound.h"
#include "kernels/rolling_window.h"

namespace lirn {

using namespace rolling;

namespace {

// Running sums over the finite valid pairs of the window; pairs holding an infinity are only counted.
struct PairSums {
  std::int64_t n = 0;
  double sx = 0.0, sy = 0.0, sxy = 0.0, sxx = 0.0, syy = 0.0;
  std::size_t infinite = 0;

  static bool is_pair(double a, double b) { return is_valid(a) && is_valid(b); }
  static bool is_infinite(double a, double b) { return std::isinf(a) || std::isinf(b); }

  void add(double a, double b) {
    // add and remove apply the same filters, so a pair removed later undoes exactly what adding it
    // did.
    if (!is_pair(a, b)) return;
    if (is_infinite(a, b)) {
      ++infinite;
      return;
    }
    ++n;
    sx += a;
    sy += b;
    sxy += a * b;
    sxx += a * a;
    syy += b * b;
  }
  void remove(double a, double b) {
    if (!is_pair(a, b)) return;
    if (is_infinite(a, b)) {
      --infinite;
      return;
    }
    --n;
    sx -= a;
    sy -= b;
    sxy -= a * b;
    sxx -= a * a;
    syy -= b * b;
  }
};

constexpr auto correlation = [](const PairSums& s) -> double {
  if (s.infinite != 0 || s.n < 2) return kNaN;
  const double n = static_cast<double>(s.n);
  // Rounding in the running sums can push n Sxx - Sx^2 slightly below 0, so it is clamped to 0.
  const double vx = max0(n * s.sxx - s.sx * s.sx);
  const double vy = max0(n * s.syy - s.sy * s.sy);
  if (!(vx * vy > 0.0)) return kNaN;
  // Near-constant guard: either sample standard deviation at most 2e-5.
  const double pairs = (n - 1.0) * n;
  if (std::sqrt(vx / pairs) <= 2e-5 || std::sqrt(vy / pairs) <= 2e-5) return kNaN;
  return bound_correlation((n * s.sxy - s.sx * s.sy) / std::sqrt(vx * vy));
};

constexpr auto covariance = [](const PairSums& s) -> double {
  if (s.infinite != 0 || s.n < 2) return kNaN;
  const double n = static_cast<double>(s.n);
  // (Sxy - Sx Sy / n) / (n - 1). For pairs (1, 2) and (3, 4): (14 - 6 * 4 / 2) / 1 = 2.
  return (s.sxy - s.sy * s.sx / n) / (n - 1.0);
};

// Slides the pair sums over the rows (the leaving pair out first, then the row's own in) and stores
// statistic(sums) for each row.
template <class Statistic>
void slide_pairs(std::span<const double> x, std::span<const double> y, std::int32_t window, Statistic statistic,
                 std::span<double> out) {
  if (x.size() != y.size()) fault("x and y must have same length.");
  check_window(window);
  check_output(x, out);
  check_output(y, out);
  const std::size_t w = span_of_window(window, x.size());
  PairSums sums;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Removing before adding keeps at most w rows in the sums when the statistic is read.
    if (i >= w) sums.remove(x[i - w], y[i - w]);
    sums.add(x[i], y[i]);
    out[i] = statistic(sums);
  }
}

}  // namespace

void rolling_corr(std::span<const double> x, std::span<const double> y, std::int32_t window, std::span<double> out) {
  slide_pairs(x, y, window, correlation, out);
}

std::vector<double> rolling_corr(std::span<const double> x, std::span<const double> y, std::int32_t window) {
  return new_series(x.size(), [&](std::span<double> out) { rolling_corr(x, y, window, out); });
}

void rolling_cov(std::span<const double> x, std::span<const double> y, std::int32_t window, std::span<double> out) {
  slide_pairs(x, y, window, covariance, out);
}

std::vector<double> rolling_cov(std::span<const double> x, std::span<const double> y, std::int32_t window) {
  return new_series(x.size(), [&](std::span<double> out) { rolling_cov(x, y, window, out); });
}

}  // namespace lirn
