#include "kernels/rolling_median_deviation.h"

#include <algorithm>
#include <cmath>

#include "kernels/rolling_window.h"

namespace lirn {

using namespace rolling;

namespace {

// The interpolated middle of n ascending values, the k-th given by at(k).
template <class At>
double middle(std::size_t n, At at) {
  if (n == 1) return at(0);
  const double h = static_cast<double>(n - 1) * 0.5;
  const double lo_real = std::floor(h);
  const std::size_t lo = static_cast<std::size_t>(lo_real);
  const double frac = h - lo_real;
  if (lo + 1 < n) return at(lo) * (1.0 - frac) + at(lo + 1) * frac;
  return at(n - 1);
}

// Median of the absolute deviations of the sorted values from m. The deviations come in ascending
// order from merging the values at or below m (walking down) with those above it (walking up), the
// one below m first on a tie; only the two around the middle are needed.
double deviation_median(const std::vector<double>& sorted, double m) {
  const std::size_t n = sorted.size();
  const std::size_t split = static_cast<std::size_t>(std::upper_bound(sorted.begin(), sorted.end(), m) - sorted.begin());
  std::size_t down = split;  // next value at or below m is sorted[down - 1]
  std::size_t up = split;    // next value above m is sorted[up]
  const std::size_t lo = (n - 1) / 2;
  const std::size_t last_needed = std::min(n - 1, lo + 1);
  double d_lo = 0.0;
  double d_hi = 0.0;
  for (std::size_t k = 0; k <= last_needed; ++k) {
    double d;
    if (down > 0 && (up == n || m - sorted[down - 1] <= sorted[up] - m)) {
      d = m - sorted[--down];
    } else {
      d = sorted[up++] - m;
    }
    if (k == lo) d_lo = d;
    if (k == lo + 1) d_hi = d;
  }
  return middle(n, [&](std::size_t k) { return k == lo ? d_lo : d_hi; });
}

}  // namespace

std::vector<double> rolling_median_deviation(std::span<const double> values, std::int32_t window) {
  const std::size_t n = values.size();
  const bool expanding = window <= 0;
  const std::size_t w = span_of_window(window, n);
  std::vector<double> out(n, kNaN);
  std::vector<double> sorted;
  sorted.reserve(w);
  std::size_t non_finite = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = values[i];
    if (std::isfinite(v)) {
      sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), v), v);
    } else {
      ++non_finite;
    }
    if (!expanding && i >= w) {
      const double u = values[i - w];
      if (std::isfinite(u)) {
        sorted.erase(std::lower_bound(sorted.begin(), sorted.end(), u));
      } else {
        --non_finite;
      }
    }
    if (non_finite > 0 || sorted.empty()) continue;
    const double m = middle(sorted.size(), [&](std::size_t k) { return sorted[k]; });
    out[i] = deviation_median(sorted, m);
  }
  return out;
}

}  // namespace lirn
