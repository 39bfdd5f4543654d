/*
 * Slides running power sums of a shifted series across each window and turns them into
 * bias-corrected skewness or excess kurtosis. slide_moments drives the loop: it removes the value
 * leaving the window, adds the one entering, lets an infinity tally hold infinite values apart,
 * and tracks how many equal valid values entered in a row. It then passes the sums and that run to
 * a statistic lambda, which uses moments_of to turn raw power sums into central moments.
 */
#include "kernels/rolling_moments.h"

#include <cmath>

#include "kernels/rolling_window.h"

namespace lirn {

using namespace rolling;

namespace {

// The first finite value rounded half away from zero, or 0 when there is none.
double shift_of(std::span<const double> values) {
  for (double v : values)
    if (std::isfinite(v)) return std::round(v);
  return 0.0;
}

// Running power sums (up to the Order-th power) of the window's shifted valid values.
template <int Order>
struct PowerSums {
  // s[k] holds the sum of the (k+1)-th powers of the window's shifted valid values, and n holds
  // how many values were added.
  CompensatedSum s[Order];
  std::int64_t n = 0;

  static void powers(double v, double (&p)[Order]) {
    double acc = v;
    p[0] = v;
    for (int k = 1; k < Order; ++k) {
      acc = acc * v;
      p[k] = acc;
    }
  }
  void add(double v) {
    double p[Order];
    powers(v, p);
    for (int k = 0; k < Order; ++k) s[k].add(p[k]);
    ++n;
  }
  void remove(double v) {
    double p[Order];
    powers(v, p);
    for (int k = 0; k < Order; ++k) s[k].remove(p[k]);
    --n;
  }
};

// mean, population variance and third central moment of the window.
struct Moments {
  double n, mean, var, m3;
};

template <int Order>
Moments moments_of(const PowerSums<Order>& p) {
  Moments m;
  m.n = static_cast<double>(p.n);
  m.mean = p.s[0].sum / m.n;
  m.var = p.s[1].sum / m.n - m.mean * m.mean;
  // This is E[(x-mean)^3] rewritten through raw moments: E[x^3] - 3 mean E[x^2] + 2 mean^3 equals
  // E[x^3] - mean^3 - 3 mean var.
  m.m3 = p.s[2].sum / m.n - m.mean * m.mean * m.mean - 3.0 * m.mean * m.var;
  return m;
}

constexpr double kFlatVariance = 1e-14;

constexpr auto skewness = [](const PowerSums<3>& p, std::int64_t run) -> double {
  if (p.n < 3) return kNaN;
  // Removals always take the oldest values, so the window's valid values are the latest p.n added;
  // a run at least that long means all of them are equal, and 0 is returned before any rounding in
  // var is tested.
  if (run >= p.n) return 0.0;
  const Moments m = moments_of(p);
  if (m.var <= kFlatVariance) return kNaN;
  const double sd = std::sqrt(m.var);
  // The population skewness m3 / sd^3 is scaled by sqrt(n(n-1)) / (n-2) to correct its bias.
  return m.m3 * std::sqrt(m.n * (m.n - 1.0)) / ((m.n - 2.0) * (sd * sd * sd));
};

constexpr auto kurtosis = [](const PowerSums<4>& p, std::int64_t run) -> double {
  if (p.n < 4) return kNaN;
  if (run >= p.n) return -3.0;
  const Moments m = moments_of(p);
  if (m.var <= kFlatVariance) return kNaN;
  const double mean = m.mean;
  const double m4 =
      p.s[3].sum / m.n - 4.0 * mean * m.m3 - 6.0 * mean * mean * m.var - mean * mean * mean * mean;
  const double n = m.n;
  // Bias-corrected excess kurtosis, built from the population ratio m4 / var^2.
  return ((n * n - 1.0) * m4 / (m.var * m.var) - 3.0 * ((n - 1.0) * (n - 1.0))) / ((n - 2.0) * (n - 3.0));
};

// Slides the power sums over the shifted series: each row drops the rows that left its window, then
// adds its own valid value; a window of 1 starts from nothing on every row.
template <int Order, class Statistic>
void slide_moments(std::span<const double> values, std::int32_t window, Statistic statistic,
                   std::span<double> out) {
  if (!prepare(values, window, out)) return;
  const std::size_t w = span_of_window(window, values.size());
  const double shift = shift_of(values);
  const auto shifted = [&](std::size_t r) { return shift == 0.0 ? values[r] : values[r] - shift; };
  PowerSums<Order> sums;
  InfinityTally inf;
  double last = kNaN;
  std::int64_t run = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // A one-row window is rebuilt from empty on every row instead of removing the previous row.
    if (w == 1) {
      sums = PowerSums<Order>{};
      inf = InfinityTally{};
    } else if (i >= w) {
      const double h = shifted(i - w);
      // A leaving value is removed only when inf.leave returns false, which mirrors the add step
      // below, where a value is added only when inf.enter returns false.
      if (is_valid(h) && !inf.leave(h)) sums.remove(h);
    }
    const double x = shifted(i);
    if (is_valid(x) && !inf.enter(x)) {
      sums.add(x);
      // Equal valid values entered in a row extend the run: 5, 5, 5 gives 3, and a following 6
      // resets it to 1.
      run = x == last ? run + 1 : 1;
      last = x;
    }
    out[i] = inf.any() ? kNaN : statistic(sums, run);
  }
}

}  // namespace

void rolling_skew(std::span<const double> values, std::int32_t window, std::span<double> out) {
  slide_moments<3>(values, window, skewness, out);
}

std::vector<double> rolling_skew(std::span<const double> values, std::int32_t window) {
  return new_series(values.size(), [&](std::span<double> out) { rolling_skew(values, window, out); });
}

void rolling_kurt(std::span<const double> values, std::int32_t window, std::span<double> out) {
  slide_moments<4>(values, window, kurtosis, out);
}

std::vector<double> rolling_kurt(std::span<const double> values, std::int32_t window) {
  return new_series(values.size(), [&](std::span<double> out) { rolling_kurt(values, window, out); });
}

}  // namespace lirn
