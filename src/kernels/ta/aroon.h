// Aroon up and down after TA-Lib's AROON: how recent the highest high and lowest low of a window are.
#pragma once
#include <cstddef>
#include <span>

#include "kernels/ta/ta_error.h"

namespace lirn::ta {

struct AroonLines {
  Series up;
  Series down;
};

// The rows of the highest high and the lowest low of each window of period + 1 rows ending at row i, for
// every i from period on: visit(i, highest_row, lowest_row). A new row takes over an extreme it equals
// or beats, so the newest of equal extremes counts; an extreme that leaves the window is searched for
// afresh from the window's first row. Comparisons with NaN are false: a NaN never takes over, and a NaN
// first row stays the extreme until it leaves, so every window has both rows.
template <class Visit>
void aroon_extreme_rows(std::span<const double> high, std::span<const double> low, std::size_t period,
                        Visit visit) {
  std::size_t hi = 0, lo = 0;
  double highest = 0.0, lowest = 0.0;
  for (std::size_t i = period; i < high.size(); ++i) {
    const std::size_t first = i - period;
    if (i == period || hi < first) {
      hi = first;
      highest = high[first];
      for (std::size_t j = first + 1; j <= i; ++j)
        if (high[j] >= highest) hi = j, highest = high[j];
    } else if (high[i] >= highest) {
      hi = i, highest = high[i];
    }
    if (i == period || lo < first) {
      lo = first;
      lowest = low[first];
      for (std::size_t j = first + 1; j <= i; ++j)
        if (low[j] <= lowest) lo = j, lowest = low[j];
    } else if (low[i] <= lowest) {
      lo = i, lowest = low[i];
    }
    visit(i, hi, lo);
  }
}

// Over the last period + 1 rows: up = (period - rows since the highest high) * (100 / period), down
// likewise with the lowest low, the rows as aroon_extreme_rows finds them (never NaN after the warm-up).
// period >= 2, high and low of one length; values from row period on.
std::size_t aroon_lookback(std::size_t period);
TaResult<AroonLines> aroon(std::span<const double> high, std::span<const double> low, std::size_t period);

}  // namespace lirn::ta
