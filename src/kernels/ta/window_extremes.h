// Highest and lowest value of a trailing window, in one pass, with NaN making the window NaN.
#pragma once
#include <cstddef>
#include <span>
#include <vector>

namespace lirn::ta {

// The newest row holding the maximum (`max` set) or minimum of each trailing window of `period` rows,
// or npos where the window holds a NaN or is not yet full. Among equal extremes the newest row wins.
inline constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);
std::vector<std::size_t> window_extreme_rows(std::span<const double> x, std::size_t period, bool max);

// The maximum (`max` set) or minimum of each trailing window of `period` rows, NaN where the window
// holds a NaN or is not yet full.
std::vector<double> window_extreme_values(std::span<const double> x, std::size_t period, bool max);

}  // namespace lirn::ta
