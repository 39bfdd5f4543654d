// Rolling median absolute deviation about the window median.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace lirn {

// The median of |v - m| over the window's values, m their median (both the interpolated middle of
// the sorted values), without a consistency factor. NaN while any NaN or infinity is in the window
// (with window 0, expanding, from the first one on) and for an empty window. The sorted window is
// kept across rows; the deviations' median is found anew on every row. A negative window counts as
// expanding.
std::vector<double> rolling_median_deviation(std::span<const double> values, std::int32_t window);

}  // namespace lirn
