#include "kernels/ta/window_extremes.h"

#include <cmath>
#include <deque>

namespace lirn::ta {

std::vector<std::size_t> window_extreme_rows(std::span<const double> x, std::size_t period, bool max) {
  std::vector<std::size_t> rows(x.size(), kNoRow);
  if (period == 0) return rows;
  // Candidates in row order with strictly worsening values, so the front is the window's extreme.
  std::deque<std::size_t> candidates;
  std::size_t last_nan = kNoRow;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::isnan(x[i])) {
      last_nan = i;
    } else {
      while (!candidates.empty() && (max ? x[candidates.back()] <= x[i] : x[candidates.back()] >= x[i])) {
        candidates.pop_back();
      }
      candidates.push_back(i);
    }
    if (i + 1 < period) continue;
    const std::size_t first = i + 1 - period;
    while (!candidates.empty() && candidates.front() < first) candidates.pop_front();
    if (last_nan != kNoRow && last_nan >= first) continue;
    rows[i] = candidates.front();
  }
  return rows;
}

}  // namespace lirn::ta
