// Technical composites over one series: rolling mode, double moving average, KDJ's J line, parabola curvature.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace lirn {

// Windows are the non-negative counts of parse_window; every result has x.size() rows, NaN where a
// rule leaves a row unfilled.

// The most frequent non-NaN value of the last `window` rows (all rows so far for 0), values compared by
// bit pattern; ties go to the value that occurs first in the window. NaN during the warm-up and for a
// window without values.
std::vector<double> rolling_mode(std::span<const double> x, std::int32_t window);

// Mean of the last `short_window` values minus the mean of the last `long_window`; NaN until both
// windows are full and while either holds a NaN; NaN everywhere when a window is 0.
std::vector<double> double_sma(std::span<const double> x, std::int32_t short_window, std::int32_t long_window);

// KDJ's J = 3 K - 2 D: RSV = (close - lowest) / (highest - lowest) over `period` rows, K and D decaying
// weighted means with weight (1 - 1 / (k_period + 1)) per row of age.
std::vector<double> kdj_j(std::span<const double> close, std::int32_t period, double k_period);

// The quadratic coefficient of the least-squares parabola over each full window of `window` >= 3 rows
// without NaN; NaN where the normal equations are degenerate.
std::vector<double> rolling_curvature(std::span<const double> x, std::int32_t window);

// The 0-based offset, from the oldest row of the full window, of the window's maximum (or of its
// earliest NaN, as the shared arg-extreme kernel reports); counted from row 0 for a window of 0.
std::vector<double> rolling_argmax_offset(std::span<const double> x, std::int32_t window);

}  // namespace lirn
