// The IEEE 754 total order of doubles as a signed integer key: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
#pragma once
#include <bit>
#include <cstdint>

namespace lirn {

inline std::int64_t total_order_key(double x) {
  const auto bits = std::bit_cast<std::int64_t>(x);
  // Negative numbers: flip the magnitude bits so that a larger magnitude orders lower.
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

}  // namespace lirn
