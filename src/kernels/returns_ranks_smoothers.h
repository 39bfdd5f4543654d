// One-step returns, efficiency and trend returns, in-window rank comparisons, and two smoothing filters.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace lirn {

// Each returns one value per row of x; row 0 of the one-step transforms is NaN.

// ln(x[i] / x[i - 1]) where both are positive, else NaN.
std::vector<double> log_return(std::span<const double> x);

// 1 / (exp(-(x[i] - x[i - 1]) / x[i - 1]) + 1); NaN where x[i - 1] is 0 or either is NaN.
std::vector<double> pct_sigmoid(std::span<const double> x);

// Net move over the last w steps divided by the sum of the absolute steps; NaN for the first w rows,
// for a zero path length, and on every row for w = 0.
std::vector<double> signal_to_noise(std::span<const double> x, std::int32_t w);

// Sum over the last w rows of the one-step return signed by the previous row's side of the w-row
// moving average (+1 above, else -1); the first w rows NaN, every row 0 for w = 0.
std::vector<double> trend_return(std::span<const double> x, std::int32_t w);

// rank of x[i] among the window's x minus (or, with `ratio`, divided by) rank of y[i] among the
// window's y; 1-based ranks with ties averaged; NaN for the first w - 1 rows and for windows holding
// NaN. y shorter than x is the fault "index out of bounds: the len is {} but the index is {}".
std::vector<double> rank_compare(std::span<const double> x, std::span<const double> y, std::int32_t w, bool ratio);

// Two-pole recursive smoother of the given period; rows 0 to 3 copy x. A period that is not a
// positive finite number gives NaN from row 4 on.
std::vector<double> ultimate_smooth(std::span<const double> x, double period);

// Causal Gaussian-weighted average of the last n rows (sigma = n / 6), non-finite values left out;
// NaN where the window holds no finite value. n >= 1.
std::vector<double> gaussian_smooth(std::span<const double> x, std::int32_t n);

}  // namespace lirn
