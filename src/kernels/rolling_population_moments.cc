/*
 * Computes population (uncorrected) skewness or excess kurtosis for each row in two passes over
 * the window's finite values. The first pass gathers their count, sum and sum of magnitudes; the
 * second sums the squared and the cubed or fourth-power deviations from the mean.
 */
#include "kernels/rolling_population_moments.h"

#include <cmath>

#include "kernels/rolling_window.h"

namespace lirn {

using namespace rolling;

namespace {

template <int Order>
std::vector<double> population_moment(std::span<const double> values, std::int32_t window) {
  constexpr std::size_t kMinCount = Order == 3 ? 3 : 4;
  const std::size_t n = values.size();
  const std::size_t w = span_of_window(window, n);
  std::vector<double> out(n, kNaN);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t first = window_first(i, w);
    std::size_t k = 0;
    double sum = 0.0;
    double sum_abs = 0.0;
    for (std::size_t j = first; j <= i; ++j) {
      const double v = values[j];
      // NaN and infinities are skipped alike, in both passes.
      if (!std::isfinite(v)) continue;
      ++k;
      sum += v;
      sum_abs += std::fabs(v);
    }
    if (k < kMinCount) continue;
    const double count = static_cast<double>(k);
    const double mean = sum / count;
    double s2 = 0.0;
    double s_high = 0.0;
    for (std::size_t j = first; j <= i; ++j) {
      const double v = values[j];
      if (!std::isfinite(v)) continue;
      const double e = v - mean;
      const double e2 = e * e;
      s2 += e2;
      s_high += Order == 3 ? e2 * e : e2 * e2;
    }
    const double m2 = s2 / count;
    const double m_high = s_high / count;
    // floor is the mean magnitude times double epsilon; with values near 1e8 it is about 2.2e-8,
    // so an m2 at or below about 4.9e-16 counts as rounding noise and the row stays NaN.
    const double floor = sum_abs / count * 2.220446049250313e-16;
    if (floor * floor >= m2 || m2 <= 0.0) continue;
    // Skewness is m3 / m2^1.5, and kurtosis is m4 / m2^2 minus 3, the value a normal distribution
    // would give.
    out[i] = Order == 3 ? m_high / std::pow(m2, 1.5) : m_high / (m2 * m2) - 3.0;
  }
  return out;
}

}  // namespace

std::vector<double> rolling_population_skew(std::span<const double> values, std::int32_t window) {
  return population_moment<3>(values, window);
}

std::vector<double> rolling_population_kurt(std::span<const double> values, std::int32_t window) {
  return population_moment<4>(values, window);
}

}  // namespace lirn
