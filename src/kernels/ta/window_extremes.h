// Highest and lowest value of a trailing window, in one pass, with NaN making the window NaN.
#pragma once
#include <cstddef>
#include <span>
#include <vector>

namespace lirn::ta {

// The maximum (`max` set) or minimum of each trailing window of `period` rows, NaN where the window
// holds a NaN or is not yet full.
std::vector<double> window_extreme_values(std::span<const double> x, std::size_t period, bool max);

}  // namespace lirn::ta
