#include "kernels/sort_order.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <vector>

namespace lirn {
namespace {

// Ranges up to this size are sorted by insertion.
constexpr std::size_t kInsertionSize = 48;
constexpr int kWideDigit = 11;  // most bits per digit
constexpr int kWindow = 2 * kWideDigit;  // bits of the keys sorted by digits

// Insertion sort of n keys with their positions, stable.
void insertion_sort(std::uint64_t* keys, std::uint32_t* positions, std::size_t n) {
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
}

void sort_run(const std::uint64_t* keys, std::uint32_t* run, std::size_t n);

// Sorts the positions of n keys (n >= 2) stably by key. A least-significant-digit radix sort of a
// window of the keys' 22 highest varying bits (`differ` has a bit set wherever two keys differ), in two
// passes of at most 11 bits; then each run of keys equal in the window but not below it is put in
// order by insertion (such runs are short unless the keys are mostly equal). `order` holds 0 .. n - 1.
void sort_by_window(const std::uint64_t* keys, std::uint32_t* order, std::uint32_t* scratch_order,
                    std::uint32_t* window, std::uint32_t* scratch_window, std::size_t n, std::uint64_t differ) {
  const int high = 63 - std::countl_zero(differ);
  const int shift = std::max(0, high + 1 - kWindow);
  const int width = high + 1 - shift;  // bits of the window that vary
  const int passes = (width + kWideDigit - 1) / kWideDigit;
  const int digit = (width + passes - 1) / passes;
  const std::uint32_t mask = (std::uint32_t{1} << digit) - 1;
  std::uint32_t* const out = order;
  const std::size_t buckets = std::size_t{1} << digit;
  std::array<std::array<std::uint32_t, std::size_t{1} << kWideDigit>, 2> counts;
  for (int p = 0; p < passes; ++p) std::fill_n(counts[p].begin(), buckets, 0u);
  for (std::size_t i = 0; i < n; ++i) {
    const auto w = static_cast<std::uint32_t>(keys[i] >> shift);
    window[i] = w;
    for (int p = 0; p < passes; ++p) ++counts[p][(w >> (p * digit)) & mask];
  }
  for (int p = 0; p < passes; ++p) {
    std::uint32_t running = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
      const std::uint32_t count = counts[p][b];
      counts[p][b] = running;
      running += count;
    }
    auto& next = counts[p];
    const int at = p * digit;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t w = window[i];
      const std::uint32_t slot = next[(w >> at) & mask]++;
      scratch_window[slot] = w;
      scratch_order[slot] = order[i];
    }
    std::swap(window, scratch_window);
    std::swap(order, scratch_order);
  }
  if (order != out) std::copy_n(order, n, out);  // the result goes back to the caller's array
  std::uint32_t* const result = out;
  if (shift == 0) return;
  // Keys equal in the window: their lower bits decide, by insertion in a short run, by the same sort
  // (on the bits below the window) in a long one.
  for (std::size_t begin = 0; begin < n;) {
    std::size_t end = begin + 1;
    while (end < n && window[end] == window[begin]) ++end;
    if (end - begin > kInsertionSize) {
      sort_run(keys, result + begin, end - begin);
    } else {
      for (std::size_t i = begin + 1; i < end; ++i) {
        const std::uint32_t position = result[i];
        const std::uint64_t key = keys[position];
        std::size_t j = i;
        for (; j > begin && keys[result[j - 1]] > key; --j) result[j] = result[j - 1];
        result[j] = position;
      }
    }
    begin = end;
  }
}

void sort_run(const std::uint64_t* keys, std::uint32_t* run, std::size_t n) {
  std::vector<std::uint64_t> run_keys(n);
  std::vector<std::uint32_t> order(n), scratch_order(n), window(n), scratch_window(n);
  std::uint64_t differ = 0;
  for (std::size_t i = 0; i < n; ++i) {
    run_keys[i] = keys[run[i]];
    differ |= run_keys[i] ^ run_keys[0];
    order[i] = static_cast<std::uint32_t>(i);
  }
  if (differ == 0) return;  // equal keys stay in position order
  sort_by_window(run_keys.data(), order.data(), scratch_order.data(), window.data(), scratch_window.data(), n, differ);
  const std::vector<std::uint32_t> positions(run, run + n);
  for (std::size_t i = 0; i < n; ++i) run[i] = positions[order[i]];
}

}  // namespace

std::span<const std::uint32_t> positions_by_key(std::span<const std::uint64_t> keys, std::uint64_t differ) {
  const std::size_t n = keys.size();
  thread_local std::vector<std::uint64_t> t_small_keys;
  thread_local std::vector<std::uint32_t> t_order, t_scratch_order, t_window, t_scratch_window;
  auto& order = t_order;  // one look-up of each of the thread's buffers
  order.resize(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  if (differ == 0) return {order.data(), n};  // all equal: position order
  if (n <= kInsertionSize) {
    auto& small_keys = t_small_keys;
    small_keys.assign(keys.begin(), keys.end());
    insertion_sort(small_keys.data(), order.data(), n);
    return {order.data(), n};
  }
  auto& scratch_order = t_scratch_order;
  auto& window = t_window;
  auto& scratch_window = t_scratch_window;
  scratch_order.resize(n);
  window.resize(n);
  scratch_window.resize(n);
  sort_by_window(keys.data(), order.data(), scratch_order.data(), window.data(), scratch_window.data(), n, differ);
  return {order.data(), n};
}

namespace {

// positions_by_key over key(v) of the values.
template <class Key>
std::span<const std::uint32_t> positions_by(std::span<const double> values, Key&& key) {
  thread_local std::vector<std::uint64_t> t_keys;
  auto& keys = t_keys;
  const std::size_t n = values.size();
  keys.resize(n);
  std::uint64_t differ = 0;
  const std::uint64_t first = n > 0 ? key(values[0]) : 0;
  for (std::size_t i = 0; i < n; ++i) {
    keys[i] = key(values[i]);
    differ |= keys[i] ^ first;
  }
  return positions_by_key(keys, differ);
}

}  // namespace

std::span<const std::uint32_t> positions_by_value(std::span<const double> values) {
  return positions_by(values, order_key);
}

void positions_by_equal_value(std::span<const double> values, std::vector<std::uint32_t>& order) {
  // Adding 0.0 turns -0.0 into 0.0 and leaves every other value as it is.
  const auto sorted = positions_by(values, [](double v) { return order_key(v + 0.0); });
  order.assign(sorted.begin(), sorted.end());
}

}  // namespace lirn
