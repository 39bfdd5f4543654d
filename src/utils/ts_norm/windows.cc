#include "utils/ts_norm/windows.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/fault.h"

namespace lirn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Windows handled together: their sums are independent chains of additions, so they overlap in the
// processor instead of waiting on one another.
constexpr std::size_t kBlock = 16;

// For every full window of width w (1 <= w <= v.size()), ending at row e: the sum of term(v[i], j) over
// the window's rows i in row order, starting from 0.0, handed to finish(e, sum); j is the window's
// place in its block (prepare(e0, count) runs before each block of windows ending at e0 .. e0 + count - 1).
// A NaN anywhere in a window makes its sum NaN, which is what the helpers report for such windows.
template <class Prepare, class Term, class Finish>
void window_sums(std::span<const double> v, std::size_t w, Prepare prepare, Term term, Finish finish) {
  for (std::size_t e0 = w - 1; e0 < v.size(); e0 += kBlock) {
    const std::size_t count = std::min(kBlock, v.size() - e0);
    prepare(e0, count);
    double acc[kBlock] = {};
    const double* base = v.data() + (e0 + 1 - w);
    if (count == kBlock) {
      for (std::size_t k = 0; k < w; ++k) {
        for (std::size_t j = 0; j < kBlock; ++j) acc[j] += term(base[j + k], j);
      }
    } else {
      for (std::size_t k = 0; k < w; ++k) {
        for (std::size_t j = 0; j < count; ++j) acc[j] += term(base[j + k], j);
      }
    }
    for (std::size_t j = 0; j < count; ++j) finish(e0 + j, acc[j]);
  }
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
  if (w == 0 || w > v.size()) return out;
  const double width = static_cast<double>(w);
  window_sums(
      v, w, [](std::size_t, std::size_t) {}, [](double x, std::size_t) { return x; },
      [&](std::size_t e, double sum) { out[e] = sum / width; });
  return out;
}

std::vector<double> ts_norm_rolling_max(std::span<const double> v, std::size_t w) {
  return rolling_extreme(v, w, [](double a, double b) { return a > b; });
}

std::vector<double> ts_norm_rolling_min(std::span<const double> v, std::size_t w) {
  return rolling_extreme(v, w, [](double a, double b) { return a < b; });
}

std::vector<double> ts_norm_rolling_std(std::span<const double> v, std::size_t w) {
  if (w < 2 || w > v.size()) return std::vector<double>(v.size(), kNaN);
  return ts_norm_rolling_std(v, w, ts_norm_rolling_mean(v, w));
}

std::vector<double> ts_norm_rolling_std(std::span<const double> v, std::size_t w, std::span<const double> mean) {
  std::vector<double> out(v.size(), kNaN);
  if (w < 2 || w > v.size()) return out;
  if (mean.size() != v.size()) index_fault(mean.size(), v.size() - 1);
  const double width = static_cast<double>(w);
  // The squared deviations from each window's mean, summed in row order.
  const double* block_mean = nullptr;
  window_sums(
      v, w, [&](std::size_t e0, std::size_t) { block_mean = mean.data() + e0; },
      [&](double x, std::size_t j) { return (x - block_mean[j]) * (x - block_mean[j]); },
      [&](std::size_t e, double squares) { out[e] = std::sqrt(squares / (width - 1.0)); });
  return out;
}

}  // namespace lirn
