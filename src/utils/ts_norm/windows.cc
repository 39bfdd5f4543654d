#include "utils/ts_norm/windows.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lirn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Calls window(first, last) for every full window of width w without NaN, last being the window's
// final row. The row after the latest NaN seen bounds where a clean window may start.
template <class F>
void for_each_clean_window(std::span<const double> v, std::size_t w, F&& window) {
  if (w == 0 || w > v.size()) return;
  std::size_t clean_from = 0;  // first row after the latest NaN
  for (std::size_t last = 0; last < v.size(); ++last) {
    if (std::isnan(v[last])) clean_from = last + 1;
    if (last + 1 >= w && last + 1 - w >= clean_from) window(last + 1 - w, last);
  }
}

double window_sum(std::span<const double> v, std::size_t first, std::size_t last) {
  double sum = 0.0;
  for (std::size_t i = first; i <= last; ++i) sum += v[i];
  return sum;
}

// Monotonic queue of row indices over a preallocated buffer: `before(a, b)` says that a beats b, so
// the front is the window's extreme. Ties keep the earlier row, as a left-to-right scan would.
template <class Before>
std::vector<double> rolling_extreme(std::span<const double> v, std::size_t w, Before before) {
  std::vector<double> out(v.size(), kNaN);
  if (w == 0 || w > v.size()) return out;
  std::vector<std::size_t> queue(v.size());
  std::size_t head = 0, tail = 0;
  std::size_t clean_from = 0;
  for (std::size_t last = 0; last < v.size(); ++last) {
    if (std::isnan(v[last])) {
      clean_from = last + 1;
      head = tail = 0;
      continue;
    }
    while (tail > head && before(v[last], v[queue[tail - 1]])) --tail;
    queue[tail++] = last;
    if (last + 1 < w) continue;
    const std::size_t first = last + 1 - w;
    while (queue[head] < first) ++head;
    if (first >= clean_from) out[last] = v[queue[head]];
  }
  return out;
}

}  // namespace

std::vector<double> sign_of_difference(std::span<const double> a, std::span<const double> b) {
  std::vector<double> out(std::min(a.size(), b.size()));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = sign_value(a[i] - b[i]);
  return out;
}

std::vector<double> ts_norm_rolling_mean(std::span<const double> v, std::size_t w) {
  std::vector<double> out(v.size(), kNaN);
  for_each_clean_window(v, w, [&](std::size_t first, std::size_t last) {
    out[last] = window_sum(v, first, last) / static_cast<double>(w);
  });
  return out;
}

std::vector<double> ts_norm_rolling_max(std::span<const double> v, std::size_t w) {
  return rolling_extreme(v, w, [](double a, double b) { return a > b; });
}

std::vector<double> ts_norm_rolling_min(std::span<const double> v, std::size_t w) {
  return rolling_extreme(v, w, [](double a, double b) { return a < b; });
}

std::vector<double> ts_norm_rolling_std(std::span<const double> v, std::size_t w) {
  std::vector<double> out(v.size(), kNaN);
  if (w < 2) return out;
  const double width = static_cast<double>(w);
  for_each_clean_window(v, w, [&](std::size_t first, std::size_t last) {
    const double mean = window_sum(v, first, last) / width;
    double squares = 0.0;
    for (std::size_t i = first; i <= last; ++i) squares += (v[i] - mean) * (v[i] - mean);
    out[last] = std::sqrt(squares / (width - 1.0));
  });
  return out;
}

}  // namespace lirn
