// A choice between two doubles without a branch, for loops that should run on vectors.
#pragma once
#include <bit>
#include <cstdint>

namespace lirn::ta {

// `when ? yes : no`, as a blend of bit patterns. Both values are computed before the choice, so the
// compiler cannot sink a division or a square root into a branch (where it may not be computed
// for the rows that do not take it, which keeps such loops off vectors).
inline double select(bool when, double yes, double no) {
  const std::uint64_t mask = std::uint64_t{0} - static_cast<std::uint64_t>(when);
  return std::bit_cast<double>((std::bit_cast<std::uint64_t>(yes) & mask) | (std::bit_cast<std::uint64_t>(no) & ~mask));
}

}  // namespace lirn::ta
