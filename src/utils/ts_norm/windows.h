// The normalisation methods' window helpers: trailing mean, max, min and sample deviation over full
// windows without NaN, and the sign of a difference.
#pragma once
#include <cstddef>
#include <span>
#include <vector>

namespace lirn {

// 1.0 above zero, -1.0 below, 0.0 for zero of either sign and for NaN.
inline double sign_value(double v) { return v > 0.0 ? 1.0 : v < 0.0 ? -1.0 : 0.0; }

// Element i is sign_value(a[i] - b[i]), over the shorter length.
std::vector<double> sign_of_difference(std::span<const double> a, std::span<const double> b);

// Each helper returns v.size() values: the statistic of every full window of width w (rows e - w + 1
// to e) that holds no NaN, at the window's last row, and NaN everywhere else (all NaN when w is 0 or
// above the length).

// The window summed afresh from 0.0 in row order, divided by w: a NaN spoils only its own windows.
std::vector<double> ts_norm_rolling_mean(std::span<const double> v, std::size_t w);
std::vector<double> ts_norm_rolling_max(std::span<const double> v, std::size_t w);
std::vector<double> ts_norm_rolling_min(std::span<const double> v, std::size_t w);
// Sample standard deviation about the window mean; all NaN when w < 2.
std::vector<double> ts_norm_rolling_std(std::span<const double> v, std::size_t w);
// The same, given mean = ts_norm_rolling_mean(v, w) already computed by the caller.
std::vector<double> ts_norm_rolling_std(std::span<const double> v, std::size_t w, std::span<const double> mean);

}  // namespace lirn
