/*
 * Computes, for each row, the mean absolute deviation of its window's valid values in two passes
 * over that window: one for the mean, then one for the absolute deviations from it.
 */
#include "kernels/rolling_mad.h"

#include <cmath>

#include "kernels/rolling_window.h"

namespace lirn {

using namespace rolling;

void rolling_mad(std::span<const double> values, std::int32_t window, std::span<double> out) {
  if (!prepare(values, window, out)) return;
  const std::size_t w = span_of_window(window, values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The window of row i runs from window_first(i, w) through i inclusive, which gives the length
    // i + 1 - first.
    const std::span<const double> rows = values.subspan(window_first(i, w), i + 1 - window_first(i, w));
    double sum = 0.0;
    std::size_t count = 0;
    for (double v : rows) {
      if (!is_valid(v)) continue;
      sum += v;
      ++count;
    }
    // With no valid value the mean would divide by zero, so NaN is written instead.
    if (count == 0) {
      out[i] = kNaN;
      continue;
    }
    const double mean = sum / static_cast<double>(count);
    double deviation = 0.0;
    for (double v : rows)
      if (is_valid(v)) deviation += std::fabs(v - mean);
    out[i] = deviation / static_cast<double>(count);
  }
}

std::vector<double> rolling_mad(std::span<const double> values, std::int32_t window) {
  return new_series(values.size(), [&](std::span<double> out) { rolling_mad(values, window, out); });
}

}  // namespace lirn
