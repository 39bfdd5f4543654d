#include "kernels/ta/window_extremes.h"

#include <cmath>

namespace lirn::ta {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Van Herk / Gil-Werman: cut the rows into blocks of `period`; a window is the tail of one block and
// the head of the next, so the best value of each block tail (scanned backwards) and of each block head
// (scanned forwards) answer every window with one comparison. `pick(a, b)` is the better of two values.
template <class Pick>
std::vector<double> extreme_values(std::span<const double> x, std::size_t period, Pick pick) {
  const std::size_t n = x.size();
  std::vector<double> out(n, std::nan(""));
  if (period == 0 || n < period) return out;
  std::vector<double> tail_best(n);
  for (std::size_t end = n; end > 0;) {
    const std::size_t begin = (end - 1) / period * period;  // once per block
    double best = x[end - 1];
    for (std::size_t j = end; j-- > begin;) tail_best[j] = best = pick(x[j], best);
    end = begin;
  }
  double head_best = 0.0;
  std::size_t last_nan = kNone, i_offset = 0, first_offset = 0;
  for (std::size_t i = 0; i < n; ++i, i_offset = i_offset + 1 == period ? 0 : i_offset + 1) {
    head_best = i_offset == 0 ? x[i] : pick(x[i], head_best);
    if (std::isnan(x[i])) last_nan = i;
    if (i + 1 < period) continue;
    const std::size_t first = i + 1 - period;
    const bool block_start = first_offset == 0;
    first_offset = first_offset + 1 == period ? 0 : first_offset + 1;
    const double value = block_start ? head_best : pick(head_best, tail_best[first]);
    out[i] = last_nan != kNone && last_nan >= first ? std::nan("") : value;
  }
  return out;
}

}  // namespace

std::vector<double> window_extreme_values(std::span<const double> x, std::size_t period, bool max) {
  if (max) return extreme_values(x, period, [](double a, double b) { return a > b ? a : b; });
  return extreme_values(x, period, [](double a, double b) { return a < b ? a : b; });
}

}  // namespace lirn::ta
