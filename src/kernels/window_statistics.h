// Window statistics with rules of their own: z-score, range, bias, mean over deviation, R², autocorrelation.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace lirn {

// Each kernel returns one value per row of x (TSVwap: of the shorter input); the window of row i is
// rows i - w + 1 to i. Kernels that state a warm-up leave those rows NaN.

// Volume-weighted price over running sums: sum(price * vol) / sum(vol), rows whose price or volume
// is NaN left out of both sums; NaN where the window holds no valid non-zero volume (counted, not read
// off the running sum); the first w - 1 rows NaN. Window 0 is expanding; a window of 1 row divides
// that row's own values.
std::vector<double> window_vwap(std::span<const double> price, std::span<const double> vol, std::int32_t w);

// (x - mean) / sample standard deviation over partial windows; NaN with fewer than two valid values
// or a zero deviation. Window 0 is expanding.
std::vector<double> window_zscore(std::span<const double> x, std::int32_t w);

// Window maximum minus window minimum of the valid values; the first w - 1 rows NaN.
std::vector<double> window_gap(std::span<const double> x, std::int32_t w);

// (x - mean) / mean over full windows without NaN, from a running sum; NaN for a zero mean, while
// an infinity is in the window, and on every row for w = 0.
std::vector<double> window_bias(std::span<const double> x, std::int32_t w);

// mean / sample standard deviation over full windows without NaN; NaN when the window's values are
// all equal, and on every row for w below 2.
std::vector<double> window_mean_over_std(std::span<const double> x, std::int32_t w);

// Squared Pearson correlation of x and y over full windows without NaN (fused multiply-add sums; the
// correlation kept within [-1, 1] before it is squared); NaN when either side's values are all equal, and on every row for w below 2. y shorter than a
// window of x reaches is the fault "index out of bounds: the len is {} but the index is {}".
std::vector<double> window_xy_rsquare(std::span<const double> x, std::span<const double> y, std::int32_t w);

// Correlation of x with x one row back over the w - 1 pairs inside each full window, kept within
// [-1, 1]; NaN when a pair holds NaN or either side is constant, and on every row for w below 3.
std::vector<double> window_autocorr(std::span<const double> x, std::int32_t w);

// Change from the previous row of the q-quantile (linear interpolation) of full windows without NaN;
// q in [0, 1] (checked by the caller). NaN on every row for w = 0.
std::vector<double> window_quantile_diff(std::span<const double> x, std::int32_t w, double q);

}  // namespace lirn
