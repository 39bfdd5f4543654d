// Aroon up and down after TA-Lib's AROON: how recent the highest high and lowest low of a window are.
#pragma once
#include <cmath>
#include <cstddef>
#include <span>

#include "kernels/ta/ta_error.h"
#include "kernels/ta/window_extremes.h"

namespace lirn::ta {

struct AroonLines {
  Series up;
  Series down;
};

// The rows of the highest high and the lowest low of each window of period + 1 rows ending at row i, for
// every i from period on: visit(i, highest_row, lowest_row), as a tracker finds them that keeps the two
// extremes from row to row: a new row takes over an extreme it equals or beats, so the newest of equal
// extremes counts; an extreme that leaves the window is searched for afresh from the window's first
// row. Comparisons with NaN are false: a NaN never takes over, and a NaN first row stays the extreme of
// a fresh search (it leaves with the next row), so every window has both rows.
// So a row's extreme is the newest extreme of the window's values that are not NaN (the newest such
// row when they are all -inf, or +inf for the low), unless the tracker searches afresh on that row and
// the window's first value is NaN, or the window holds no value that is not NaN: then it is the first
// row. That is how it is computed, in O(n) whatever the period: the block scans of
// for_each_window_high_low_rows give the newest extreme with NaN as -inf (+inf), the rows that are
// not NaN are followed to catch a NaN given where the window's values are all infinite, and only
// the fresh searches are followed row by row.
template <class Visit>
void aroon_extreme_rows(std::span<const double> high, std::span<const double> low, std::size_t period,
                        Visit visit) {
  bool holds_nan = false;
  for (std::size_t j = 0; j < high.size(); ++j) holds_nan |= std::isnan(high[j]) | std::isnan(low[j]);
  if (!holds_nan) {  // then the block scans' rows are the tracker's
    for_each_window_high_low_rows<false>(high, low, period + 1, visit);
    return;
  }
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t hi = 0, lo = 0;
  std::size_t valid_high = kNone, valid_low = kNone;  // the newest rows whose value is not NaN
  for (std::size_t j = 0; j < period && j < high.size(); ++j) {
    if (!std::isnan(high[j])) valid_high = j;
    if (!std::isnan(low[j])) valid_low = j;
  }
  // The extreme's row from the scan's: a NaN row stands for the newest row that is not NaN, if the
  // window has one, else for the first row. Chosen without branches: the cases come at random.
  const auto settle = [](std::span<const double> x, std::size_t row, std::size_t valid, std::size_t first,
                         bool fresh) {
    const std::size_t instead = (valid != kNone) & (valid >= first) ? valid : first;
    const std::size_t settled = std::isnan(x[row]) ? instead : row;
    return fresh & std::isnan(x[first]) ? first : settled;
  };
  for_each_window_high_low_rows(high, low, period + 1, [&](std::size_t i, std::size_t high_row, std::size_t low_row) {
    valid_high = std::isnan(high[i]) ? valid_high : i;
    valid_low = std::isnan(low[i]) ? valid_low : i;
    const std::size_t first = i - period;
    hi = settle(high, high_row, valid_high, first, i == period || hi < first);
    lo = settle(low, low_row, valid_low, first, i == period || lo < first);
    visit(i, hi, lo);
  });
}

// Over the last period + 1 rows: up = (period - rows since the highest high) * (100 / period), down
// likewise with the lowest low, the rows as aroon_extreme_rows finds them (never NaN after the warm-up).
// period >= 2, high and low of one length; values from row period on.
std::size_t aroon_lookback(std::size_t period);
TaResult<AroonLines> aroon(std::span<const double> high, std::span<const double> low, std::size_t period);

}  // namespace lirn::ta
