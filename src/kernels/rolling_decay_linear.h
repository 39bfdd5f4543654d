// Linearly decaying weighted sum of a window, the newest row weighted most.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace lirn {

// With S = w (w + 1) / 2, row r sums x[r - m + 1 + j] * (j + 1) / S over j = 0 .. m - 1, m = min(r + 1, w):
// a full window's weights sum to 1, the first w - 1 rows keep the same S (their weights sum to less).
// A NaN in the rows used makes the row NaN. Window 0 (or below) gives 0.0 on every row.
std::vector<double> rolling_decay_linear(std::span<const double> values, std::int32_t window);

}  // namespace lirn
