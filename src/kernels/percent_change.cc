/*
 * Computes each row's relative change against the value n rows earlier, leaving NaN where no
 * usable base exists.
 */
#include "kernels/percent_change.h"

#include <cmath>

#include "kernels/rolling_window.h"

namespace lirn {

using namespace rolling;

std::vector<double> percent_change(std::span<const double> values, std::int32_t n) {
  const std::size_t len = values.size();
  const std::size_t lag = n > 0 ? static_cast<std::size_t>(n) : 0;
  std::vector<double> out(len, kNaN);
  for (std::size_t i = lag; i < len; ++i) {
    const double now = values[i];
    const double base = values[i - lag];
    // A zero base would give an infinity or NaN, so such rows stay NaN.
    if (std::isnan(now) || std::isnan(base) || base == 0.0) continue;
    out[i] = (now - base) / base;
  }
  return out;
}

}  // namespace lirn
