// The IEEE 754 total order of doubles: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
#pragma once
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

namespace lirn {

// A signed integer key that orders like the total order of the doubles.
inline std::int64_t total_order_key(double x) {
  const auto bits = std::bit_cast<std::int64_t>(x);
  // Negative numbers: flip the magnitude bits so that a larger magnitude orders lower.
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

enum class SortDirection { Ascending, Descending };

// The positions 0..n-1 sorted by the total order of their values in the given direction; values equal in
// that order keep their position order (a stable sort).
std::vector<std::uint32_t> positions_by_total_order(std::span<const double> values, SortDirection direction);

}  // namespace lirn
