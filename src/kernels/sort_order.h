// The ascending order of a sequence of doubles, found by a byte-wise radix sort.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace lirn {

// The positions of the values sorted ascending by value, equal values by position; -0.0 sorts just
// below 0.0. The values must not be NaN. The result lives in a buffer of the calling thread, valid
// until its next call.
std::span<const std::uint32_t> positions_by_value(std::span<const double> values);

// The same order with -0.0 equal to 0.0, so that equal values (==) keep their positions' order: the
// order a sort of (value, position) pairs gives. Written to `order`.
void positions_by_equal_value(std::span<const double> values, std::vector<std::uint32_t>& order);

}  // namespace lirn
