#include "kernels/rolling_regression.h"

#include <cmath>

#include "kernels/correlation_bound.h"
#include "kernels/rolling_var_std.h"
#include "kernels/rolling_window.h"

namespace lirn {

using namespace rolling;

namespace {

// Running sums of the fit over the window's finite valid values: count, t, y, t*y, t*t and y*y.
struct FitSums {
  double n = 0.0, st = 0.0, sy = 0.0, sty = 0.0, stt = 0.0, syy = 0.0;

  void add(double t, double y) {
    n += 1.0;
    st += t;
    sy += y;
    sty += t * y;
    stt += t * t;
    syy += y * y;
  }
  // Every position moves down by one.
  void shift_down() {
    stt = std::fma(st, -2.0, n + stt);
    sty = sty - sy;
    st = st - n;
  }
  // A value leaving at position 0 only leaves the sums of y.
  void remove_at_zero(double y) {
    sy -= y;
    syy -= y * y;
    n -= 1.0;
  }
  // Fewer than two values have no slope; the test keeps rounding residues of values that have left
  // the sums from turning 0/0 into +-inf.
  double slope() const { return n < 2.0 ? kNaN : (n * sty - st * sy) / (n * stt - st * st); }
};

// Slides the fit sums over the rows and stores statistic(sums, own value, own position) for each.
template <class Statistic>
void slide_fit(std::span<const double> values, std::int32_t window, Statistic statistic, std::span<double> out) {
  // The row's own position: the window's length, or the series' length when the window is longer
  // (no row ever leaves then, and positions beyond the series would only cost digits: with t near
  // 2^31 the sums of t * t swamp the fit).
  const std::size_t w = span_of_window(window, values.size());
  const double t_last = static_cast<double>(w);
  FitSums sums;
  InfinityTally inf;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double t = window == 0 ? static_cast<double>(i + 1) : t_last;
    if (window != 0) {
      sums.shift_down();
      if (i >= w) {
        const double h = values[i - w];
        if (is_valid(h) && !inf.leave(h)) sums.remove_at_zero(h);
      }
    }
    const double y = values[i];
    if (is_valid(y) && !inf.enter(y)) sums.add(t, y);
    out[i] = inf.any() ? kNaN : statistic(sums, y, t);
  }
}

constexpr auto slope_of = [](const FitSums& s, double, double) -> double { return s.slope(); };

constexpr auto resi_of = [](const FitSums& s, double y, double t) -> double {
  if (!is_valid(y)) return kNaN;
  const double b = s.slope();
  return y - (s.sy / s.n - (s.st / s.n) * b + t * b);
};

constexpr auto rsquare_of = [](const FitSums& s, double, double) -> double {
  if (!(s.n > 1.0)) return kNaN;
  const double a = std::fma(s.n, s.syy, -(s.sy * s.sy));
  const double b = std::fma(s.n, s.stt, -(s.st * s.st));
  if (!(a * b > 0.0)) return kNaN;
  const double r = bound_correlation((s.n * s.sty - s.sy * s.st) / std::sqrt(a * b));
  const double r2 = r * r;
  return std::isfinite(r2) ? r2 : kNaN;
};

}  // namespace

void rolling_slope(std::span<const double> values, std::int32_t window, std::span<double> out) {
  if (!prepare(values, window, out)) return;
  slide_fit(values, window, slope_of, out);
};

std::vector<double> rolling_slope(std::span<const double> values, std::int32_t window) {
  return new_series(values.size(), [&](std::span<double> out) { rolling_slope(values, window, out); });
}

void rolling_resi(std::span<const double> values, std::int32_t window, std::span<double> out) {
  if (!prepare(values, window, out)) return;
  slide_fit(values, window, resi_of, out);
}

std::vector<double> rolling_resi(std::span<const double> values, std::int32_t window) {
  return new_series(values.size(), [&](std::span<double> out) { rolling_resi(values, window, out); });
}

void rolling_rsquare(std::span<const double> values, std::int32_t window, std::span<double> out) {
  if (!prepare(values, window, out)) return;
  slide_fit(values, window, rsquare_of, out);
  if (window == 0) return;
  // A window whose values barely move has no meaningful fit.
  const std::vector<double> sd = rolling_var_std(values, window, true);
  for (std::size_t i = 0; i < values.size(); ++i)
    if (std::fabs(sd[i]) <= 2e-5) out[i] = kNaN;
}

std::vector<double> rolling_rsquare(std::span<const double> values, std::int32_t window) {
  return new_series(values.size(), [&](std::span<double> out) { rolling_rsquare(values, window, out); });
}

}  // namespace lirn
