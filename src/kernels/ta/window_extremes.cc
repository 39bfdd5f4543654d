#include "kernels/ta/window_extremes.h"

#include <cmath>

namespace lirn::ta {

namespace {

// Van Herk / Gil-Werman: cut the rows into blocks of `period`; a window is the tail of one block and
// the head of the next, so the best row of each block tail (scanned backwards) and of each block head
// (scanned forwards) answer every window with one comparison. `Better(a, b)` is true when a beats b;
// `AtLeast(a, b)` when a beats or ties b, so that ties go to the newer row. Values travel with their
// rows so that the choices need no look-ups.
template <class Better, class AtLeast>
std::vector<std::size_t> extreme_rows(std::span<const double> x, std::size_t period, Better better, AtLeast at_least) {
  const std::size_t n = x.size();
  std::vector<std::size_t> rows(n, kNoRow);
  if (period == 0 || n < period) return rows;
  // tail_row[j], tail_value[j]: the best row of j .. the end of j's block, the newest among ties.
  std::vector<std::size_t> tail_row(n);
  std::vector<double> tail_value(n);
  for (std::size_t end = n; end > 0;) {
    const std::size_t begin = (end - 1) / period * period;  // once per block
    std::size_t best = end - 1;
    double best_value = x[best];
    for (std::size_t j = end; j-- > begin;) {
      const bool take = better(x[j], best_value);
      best = take ? j : best;
      best_value = take ? x[j] : best_value;
      tail_row[j] = best;
      tail_value[j] = best_value;
    }
    end = begin;
  }
  // Positions within their blocks, counted along instead of divided out.
  std::size_t head_row = 0, last_nan = kNoRow, i_offset = 0, first_offset = 0;
  double head_value = 0.0;
  for (std::size_t i = 0; i < n; ++i, i_offset = i_offset + 1 == period ? 0 : i_offset + 1) {
    const bool take = i_offset == 0 || at_least(x[i], head_value);
    head_row = take ? i : head_row;
    head_value = take ? x[i] : head_value;
    if (std::isnan(x[i])) last_nan = i;
    if (i + 1 < period) continue;
    const std::size_t first = i + 1 - period;
    const bool block_start = first_offset == 0;
    first_offset = first_offset + 1 == period ? 0 : first_offset + 1;
    // The window is one whole block, or the tail of first's block followed by the head of i's.
    const bool head_wins = block_start || at_least(head_value, tail_value[first]);
    const bool has_nan = last_nan != kNoRow && last_nan >= first;
    rows[i] = has_nan ? kNoRow : head_wins ? head_row : tail_row[first];
  }
  return rows;
}

// The same blocks over values: `pick(a, b)` is the better of two values.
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
  std::size_t last_nan = kNoRow, i_offset = 0, first_offset = 0;
  for (std::size_t i = 0; i < n; ++i, i_offset = i_offset + 1 == period ? 0 : i_offset + 1) {
    head_best = i_offset == 0 ? x[i] : pick(x[i], head_best);
    if (std::isnan(x[i])) last_nan = i;
    if (i + 1 < period) continue;
    const std::size_t first = i + 1 - period;
    const bool block_start = first_offset == 0;
    first_offset = first_offset + 1 == period ? 0 : first_offset + 1;
    const double value = block_start ? head_best : pick(head_best, tail_best[first]);
    out[i] = last_nan != kNoRow && last_nan >= first ? std::nan("") : value;
  }
  return out;
}

}  // namespace

std::vector<double> window_extreme_values(std::span<const double> x, std::size_t period, bool max) {
  if (max) return extreme_values(x, period, [](double a, double b) { return a > b ? a : b; });
  return extreme_values(x, period, [](double a, double b) { return a < b ? a : b; });
}

std::vector<std::size_t> window_extreme_rows(std::span<const double> x, std::size_t period, bool max) {
  if (max) {
    return extreme_rows(x, period, [](double a, double b) { return a > b; }, [](double a, double b) { return a >= b; });
  }
  return extreme_rows(x, period, [](double a, double b) { return a < b; }, [](double a, double b) { return a <= b; });
}

}  // namespace lirn::ta
