// Percentage move over a fixed number of rows.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace lirn {

// Row i >= n: (x[i] - x[i - n]) / x[i - n]; NaN when either value is NaN or the base is 0, and on the
// first n rows (all rows when n is at least the length). A negative n counts as 0.
std::vector<double> percent_change(std::span<const double> values, std::int32_t n);

}  // namespace lirn
