/*
 * Multiplies each row's window from scratch in row order; a window of 0 or below leaves every row
 * NaN.
 */
#include "kernels/rolling_product.h"

#include <cmath>

#include "kernels/rolling_window.h"

namespace lirn {

using namespace rolling;

std::vector<double> rolling_product(std::span<const double> values, std::int32_t window) {
  const std::size_t n = values.size();
  std::vector<double> out(n, kNaN);
  if (window <= 0) return out;
  const std::size_t w = span_of_window(window, n);
  for (std::size_t i = 0; i < n; ++i) {
    double product = 1.0;
    std::size_t j = window_first(i, w);
    for (; j <= i && !std::isnan(values[j]); ++j) product *= values[j];
    // The loop stops at the first NaN, so j only passes i when every row of the window was
    // multiplied in.
    if (j > i) out[i] = product;
  }
  return out;
}

}  // namespace lirn
