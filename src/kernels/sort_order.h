// The ascending order of a sequence of doubles, found by a radix sort.
#pragma once
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

namespace lirn {

// An unsigned key per value whose order is the values' order (-0.0 just below 0.0; no NaN), and back.
inline std::uint64_t order_key(double v) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}
inline double value_of_order_key(std::uint64_t key) {
  return std::bit_cast<double>((key >> 63) != 0 ? key & ~(std::uint64_t{1} << 63) : ~key);
}

// The positions of the values sorted ascending by value, equal values by position; -0.0 sorts just
// below 0.0. The values must not be NaN. The result lives in a buffer of the calling thread, valid
// until the next call of either function on it.
std::span<const std::uint32_t> positions_by_value(std::span<const double> values);
// The same order with -0.0 equal to 0.0, so that equal values (==) keep their positions' order: the
// order a sort of (value, position) pairs gives. Written to `order`.
void positions_by_equal_value(std::span<const double> values, std::vector<std::uint32_t>& order);
// The order of positions_by_value over keys (order_key of the values); `differ` has a bit set wherever two keys differ (the OR
// of every key XOR the first one).
std::span<const std::uint32_t> positions_by_key(std::span<const std::uint64_t> keys, std::uint64_t differ);

}  // namespace lirn
