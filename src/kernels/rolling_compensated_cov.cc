#include "kernels/rolling_compensated_cov.h"

#include <cmath>

#include "common/fault.h"
#include "common/format.h"
#include "kernels/rolling_window.h"

namespace lirn {

using namespace rolling;

namespace {

// The windowed mean of one working column (NaN marks rows outside the valid pairs). Infinite values
// stay out of the sum and are only counted.
struct WindowMean {
  CompensatedSum total;
  std::size_t count = 0;
  std::size_t infinite = 0;

  void enter(double v) {
    if (std::isnan(v)) return;
    if (std::isinf(v)) {
      ++infinite;
      return;
    }
    total.add(v);
    ++count;
  }
  void leave(double v) {
    if (std::isnan(v)) return;
    if (std::isinf(v)) {
      --infinite;
      return;
    }
    total.remove(v);
    --count;
  }
  double mean() const { return count > 1 ? total.sum / static_cast<double>(count) : kNaN; }
};

}  // namespace

std::vector<double> rolling_compensated_cov(std::span<const double> x, std::span<const double> y, std::int32_t window) {
  if (x.size() != y.size())
    fault(fmt("assertion `left == right` failed: x and y must have same length\n  left: {}\n right: {}", x.size(),
              y.size()));
  const std::size_t n = x.size();
  // Row i - lag leaves at row i; window 0 makes every row leave right after it entered.
  const std::size_t lag = window > 0 ? static_cast<std::size_t>(window) : 0;
  const auto pair_valid = [&](std::size_t i) { return !std::isnan(x[i]) && !std::isnan(y[i]); };
  const auto column = [&](std::size_t i, int which) {
    if (!pair_valid(i)) return kNaN;
    return which == 0 ? x[i] : which == 1 ? y[i] : x[i] * y[i];
  };
  WindowMean mx, my, mxy;
  CompensatedSum pairs;
  std::vector<double> out(n, kNaN);
  for (std::size_t i = 0; i < n; ++i) {
    mx.enter(column(i, 0));
    my.enter(column(i, 1));
    mxy.enter(column(i, 2));
    pairs.add(pair_valid(i) ? 1.0 : 0.0);
    if (i >= lag) {
      const std::size_t r = i - lag;
      mx.leave(column(r, 0));
      my.leave(column(r, 1));
      mxy.leave(column(r, 2));
      pairs.remove(pair_valid(r) ? 1.0 : 0.0);
    }
    if (mx.infinite + my.infinite + mxy.infinite > 0) continue;
    const double count = pairs.sum;
    if (!(count >= 2.0) || count - 1.0 == 0.0) continue;
    out[i] = (mxy.mean() - mx.mean() * my.mean()) * count / (count - 1.0);
  }
  return out;
}

}  // namespace lirn
