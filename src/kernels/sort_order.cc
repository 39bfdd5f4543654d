#include "kernels/sort_order.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <vector>

namespace lirn {
namespace {

// An unsigned key per value whose order is the values' order (-0.0 just below 0.0; no NaN).
std::uint64_t order_key(double v) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// Ranges up to this size are sorted by insertion.
constexpr std::size_t kInsertionSize = 48;
constexpr int kWideDigit = 11;    // bits per digit of a large range
constexpr int kNarrowDigit = 8;   // of a smaller one
constexpr std::size_t kWideFrom = 1024;

// Sorts n keys with their positions, stably. A most-significant-digit radix sort: each range is split
// by the highest bits in which its keys differ into buckets (placed through the scratch arrays), and
// each bucket is sorted on its own.
void sort_keys(std::uint64_t* keys, std::uint32_t* positions, std::uint64_t* scratch_keys,
               std::uint32_t* scratch_positions, std::size_t n) {
  if (n <= kInsertionSize) {
    for (std::size_t i = 1; i < n; ++i) {
      const std::uint64_t key = keys[i];
      const std::uint32_t position = positions[i];
      std::size_t j = i;
      for (; j > 0 && keys[j - 1] > key; --j) {
        keys[j] = keys[j - 1];
        positions[j] = positions[j - 1];
      }
      keys[j] = key;
      positions[j] = position;
    }
    return;
  }
  std::uint64_t differ = 0;
  for (std::size_t i = 1; i < n; ++i) differ |= keys[i] ^ keys[0];
  if (differ == 0) return;  // all equal: already in position order
  const int high = 63 - std::countl_zero(differ);
  const int bits = n >= kWideFrom ? kWideDigit : kNarrowDigit;
  const int shift = std::max(0, high + 1 - bits);
  const std::size_t buckets = std::size_t{1} << bits;
  const std::uint64_t mask = buckets - 1;
  std::array<std::uint32_t, (std::size_t{1} << kWideDigit) + 1> bounds;
  std::fill_n(bounds.begin(), buckets + 1, 0u);
  for (std::size_t i = 0; i < n; ++i) ++bounds[((keys[i] >> shift) & mask) + 1];
  for (std::size_t b = 1; b <= buckets; ++b) bounds[b] += bounds[b - 1];
  std::array<std::uint32_t, std::size_t{1} << kWideDigit> next;
  std::copy_n(bounds.begin(), buckets, next.begin());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t at = next[(keys[i] >> shift) & mask]++;
    scratch_keys[at] = keys[i];
    scratch_positions[at] = positions[i];
  }
  std::copy_n(scratch_keys, n, keys);
  std::copy_n(scratch_positions, n, positions);
  if (shift == 0) return;  // every bucket holds equal keys
  for (std::size_t b = 0; b < buckets; ++b) {
    const std::size_t begin = bounds[b];
    const std::size_t size = bounds[b + 1] - begin;
    if (size > 1) sort_keys(keys + begin, positions + begin, scratch_keys, scratch_positions, size);
  }
}

// Sorts the positions of the values by key(value) into `positions`.
template <class Key>
void sort_positions(std::span<const double> values, Key&& key, std::vector<std::uint32_t>& positions) {
  const std::size_t n = values.size();
  thread_local std::vector<std::uint64_t> keys, scratch_keys;
  thread_local std::vector<std::uint32_t> scratch_positions;
  keys.resize(n);
  scratch_keys.resize(n);
  positions.resize(n);
  scratch_positions.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    keys[i] = key(values[i]);
    positions[i] = static_cast<std::uint32_t>(i);
  }
  sort_keys(keys.data(), positions.data(), scratch_keys.data(), scratch_positions.data(), n);
}

}  // namespace

std::span<const std::uint32_t> positions_by_value(std::span<const double> values) {
  thread_local std::vector<std::uint32_t> positions;
  sort_positions(values, order_key, positions);
  return positions;
}

void positions_by_equal_value(std::span<const double> values, std::vector<std::uint32_t>& order) {
  // Adding 0.0 turns -0.0 into 0.0 and leaves every other value as it is.
  sort_positions(values, [](double v) { return order_key(v + 0.0); }, order);
}

}  // namespace lirn
