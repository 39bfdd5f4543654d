/*
 * Keeps one running sum and count of the finite valid values, adding the entering row and
 * subtracting the leaving one, with infinities tallied apart so they never enter the sum.
 * rolling_count reuses the shared valid count.
 */
#include "kernels/rolling_sum_mean.h"

#include "kernels/rolling_window.h"

namespace lirn {

using namespace rolling;

void rolling_sum_mean(std::span<const double> values, std::int32_t window, bool mean, std::span<double> out) {
  if (!prepare(values, window, out)) return;
  const std::size_t n = values.size();
  const std::size_t w = span_of_window(window, n);
  // Plain running sum of the finite valid values, never recomputed; infinities are tallied apart.
  double sum = 0.0;
  std::size_t count = 0;
  InfinityTally inf;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = values[i];
    if (is_valid(x) && !inf.enter(x)) {
      sum += x;
      ++count;
    }
    // Once the window is full, row i - w leaves; e.g. window 3 at row 3 drops row 0. For expanding
    // windows w is n, so nothing ever leaves.
    if (i >= w) {
      const double h = values[i - w];
      if (is_valid(h) && !inf.leave(h)) {
        sum -= h;
        --count;
      }
    }
    // An infinity decides the result even when finite values are present; a window with no valid
    // value gives NaN.
    if (inf.any()) {
      out[i] = inf.sum();
    } else if (count == 0) {
      out[i] = kNaN;
    } else {
      out[i] = mean ? sum / static_cast<double>(count) : sum;
    }
  }
}

std::vector<double> rolling_sum_mean(std::span<const double> values, std::int32_t window, bool mean) {
  return new_series(values.size(), [&](std::span<double> out) { rolling_sum_mean(values, window, mean, out); });
}

void rolling_count(std::span<const double> values, std::int32_t window, std::span<double> out) {
  if (!prepare(values, window, out)) return;
  const std::size_t n = values.size();
  const std::size_t w = span_of_window(window, n);
  ValidCount valid{values, w};
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<double>(valid.at(i));
}

std::vector<double> rolling_count(std::span<const double> values, std::int32_t window) {
  return new_series(values.size(), [&](std::span<double> out) { rolling_count(values, window, out); });
}

}  // namespace lirn
