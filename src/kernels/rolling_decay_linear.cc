/*
 * Each row gets a weighted sum of its window with weights rising linearly toward the newest row.
 * Each row is summed anew from a precomputed weight table.
 */
#include "kernels/rolling_decay_linear.h"

#include "kernels/rolling_window.h"

namespace lirn {

using namespace rolling;

std::vector<double> rolling_decay_linear(std::span<const double> values, std::int32_t window) {
  const std::size_t n = values.size();
  if (window <= 0) return std::vector<double>(n, 0.0);
  const auto w64 = static_cast<std::int64_t>(window);
  // Computed in 64 bits so that w (w + 1) cannot overflow for a large int32 window. For w = 3 the
  // weights are 1/6, 2/6 and 3/6.
  const double total = static_cast<double>(w64 * (w64 + 1) / 2);
  // Only the first min(w, n) weights can ever be used.
  const std::size_t w = span_of_window(window, n);
  std::vector<double> weights(w);
  for (std::size_t j = 0; j < w; ++j) weights[j] = static_cast<double>(j + 1) / total;
  std::vector<double> out(n);
  for (std::size_t r = 0; r < n; ++r) {
    // Early rows use the first r + 1 weights, so the newest row gets weight (r + 1) / S instead of
    // w / S.
    const std::size_t m = r + 1 < w ? r + 1 : w;
    const std::size_t first = r + 1 - m;
    double sum = 0.0;
    for (std::size_t j = 0; j < m; ++j) sum += values[first + j] * weights[j];
    out[r] = sum;
  }
  return out;
}

}  // namespace lirn
