#include "kernels/sort_order.h"

#include <array>
#include <bit>
#include <cstddef>
#include <utility>
#include <vector>

namespace lirn {
namespace {

// An unsigned key per value whose order is the values' order (-0.0 just below 0.0; no NaN).
std::uint64_t order_key(double v) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

}  // namespace

// A least-significant-digit radix sort over the order keys, one byte per pass, skipping the bytes that
// all keys share.
std::span<const std::uint32_t> positions_by_value(std::span<const double> values) {
  constexpr std::size_t kPasses = 8;
  const std::size_t n = values.size();
  thread_local std::vector<std::uint64_t> keys, keys_next;
  thread_local std::vector<std::uint32_t> order, order_next;
  keys.resize(n);
  keys_next.resize(n);
  order.resize(n);
  order_next.resize(n);
  if (n == 0) return {};
  std::array<std::array<std::uint32_t, 256>, kPasses> counts{};
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t k = order_key(values[i]);
    keys[i] = k;
    order[i] = static_cast<std::uint32_t>(i);
    for (std::size_t p = 0; p < kPasses; ++p) ++counts[p][(k >> (8 * p)) & 0xff];
  }
  for (std::size_t p = 0; p < kPasses; ++p) {
    auto& count = counts[p];
    if (count[(keys[0] >> (8 * p)) & 0xff] == n) continue;  // every key has this byte
    std::uint32_t start = 0;
    for (auto& c : count) start += std::exchange(c, start);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t at = count[(keys[i] >> (8 * p)) & 0xff]++;
      keys_next[at] = keys[i];
      order_next[at] = order[i];
    }
    keys.swap(keys_next);
    order.swap(order_next);
  }
  return {order.data(), n};
}

}  // namespace lirn
