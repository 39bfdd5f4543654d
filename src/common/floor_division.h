// Integer division and remainder rounded toward negative infinity, for a positive or negative divisor.
#pragma once
#include <cstdint>

namespace lirn {

// a / b rounded down. b must not be 0, nor -1 when a is the smallest value.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The remainder that goes with floor_div: it has the sign of b. It is taken from a % b, never as
// a - floor_div(a, b) * b, whose product leaves the range near the smallest value.
constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  const std::int64_t r = a % b;
  return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

}  // namespace lirn
