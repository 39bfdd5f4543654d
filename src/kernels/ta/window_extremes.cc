#include "kernels/ta/window_extremes.h"

#include "kernels/ta/ta_error.h"

namespace lirn::ta {

std::vector<double> window_extreme_values(std::span<const double> x, std::size_t period, bool max) {
  Series out = nan_series(x.size());
  for_each_window_high_low(x, x, period, [&out, max](std::size_t i, double highest, double lowest, bool nan) {
    if (!nan) out[i] = max ? highest : lowest;
  });
  return out;
}

}  // namespace lirn::ta
