/*
 * Recomputes a linearly weighted sum of each row's window from scratch, weighting by position and
 * then dividing once more by the valid count.
 */
#include "kernels/rolling_wma.h"

#include "kernels/rolling_window.h"

namespace lirn {

using namespace rolling;

void rolling_wma(std::span<const double> values, std::int32_t window, std::span<double> out) {
  if (!prepare(values, window, out)) return;
  const std::size_t w = span_of_window(window, values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::size_t first = window_first(i, w);
    const std::size_t len = i + 1 - first;
    const double denominator = static_cast<double>(len) * static_cast<double>(len + 1) / 2.0;
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t k = 0; k < len; ++k) {
      const double v = values[first + k];
      // Missing rows are skipped but keep their weight in D and their place in k.
      if (!is_valid(v)) continue;
      // Example: window 3 over 1, 2, 3 gives D 6 and sum (1 + 4 + 9) / 6 = 2.333, then 2.333 / 3 =
      // 0.778.
      sum += static_cast<double>(k + 1) / denominator * v;
      ++count;
    }
    out[i] = count == 0 ? kNaN : sum / static_cast<double>(count);
  }
}

std::vector<double> rolling_wma(std::span<const double> values, std::int32_t window) {
  return new_series(values.size(), [&](std::span<double> out) { rolling_wma(values, window, out); });
}

}  // namespace lirn
