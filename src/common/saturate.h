// Saturating conversions from double to integers: NaN gives 0, out-of-range values clamp, the rest truncate.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace lirn {

template <class I>
constexpr I saturating_cast(double v) {
  if (std::isnan(v)) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<I>::min());
  // The largest double below 2^bits: max() itself may round up to 2^bits.
  constexpr double hi_excl = 2.0 * static_cast<double>(std::numeric_limits<I>::max() / 2 + 1);
  if (v <= lo) return std::numeric_limits<I>::min();
  if (v >= hi_excl) return std::numeric_limits<I>::max();
  return static_cast<I>(v);
}

inline std::int64_t sat_i64(double v) { return saturating_cast<std::int64_t>(v); }
inline std::int32_t sat_i32(double v) { return saturating_cast<std::int32_t>(v); }
inline std::uint32_t sat_u32(double v) { return saturating_cast<std::uint32_t>(v); }
inline std::uint64_t sat_u64(double v) { return saturating_cast<std::uint64_t>(v); }
inline std::size_t sat_usize(double v) { return saturating_cast<std::size_t>(v); }

}  // namespace lirn
