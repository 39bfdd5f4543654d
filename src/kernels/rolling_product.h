// Rolling product of a window, multiplied anew for every row.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace lirn {

// Row i: 1.0 times the values of rows max(0, i - window + 1) .. i in row order; a NaN among them makes
// the row NaN. Window 0 (or below) selects no rows: NaN on every row.
std::vector<double> rolling_product(std::span<const double> values, std::int32_t window);

}  // namespace lirn
