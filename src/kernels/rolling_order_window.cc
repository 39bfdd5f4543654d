#include "kernels/rolling_order_window.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "kernels/rolling_window.h"

namespace lirn::rolling {

namespace {

// The first position of the n ascending values whose value is not below x (std::lower_bound's), by
// halving without branches: the window's values give no pattern a branch predictor could learn.
std::size_t first_not_below(const double* sorted, std::size_t n, double x) {
  if (n == 0) return 0;
  const double* base = sorted;
  while (n > 1) {
    const std::size_t half = n / 2;
    base = base[half] < x ? base + half : base;
    n -= half;
  }
  return static_cast<std::size_t>(base - sorted) + (*base < x);
}

}  // namespace

SortedBuffer::SortedBuffer(std::span<const double> values, std::size_t w) : values_(values) {
  sorted_.reserve(std::min(w + 1, values.size()));
}

void SortedBuffer::insert(std::size_t row) {
  const double x = values_[row];
  sorted_.insert(sorted_.begin() + static_cast<std::ptrdiff_t>(first_not_below(sorted_.data(), sorted_.size(), x)), x);
}

void SortedBuffer::erase(std::size_t row) {
  sorted_.erase(sorted_.begin() +
                static_cast<std::ptrdiff_t>(first_not_below(sorted_.data(), sorted_.size(), values_[row])));
}

void SortedBuffer::replace(std::size_t in, std::size_t out) {
  const double x = values_[in], y = values_[out];
  if (x == y) return;  // x enters in front of the group that y leaves from its front: nothing changes
  double* a = sorted_.data();
  const std::size_t n = sorted_.size();
  const std::size_t p = first_not_below(a, n, x);  // where x goes
  const std::size_t q = first_not_below(a, n, y);  // the front of y's group, which leaves
  if (p <= q) {
    std::copy_backward(a + p, a + q, a + q + 1);
    a[p] = x;
  } else {
    std::copy(a + q + 1, a + p, a + q);
    a[p - 1] = x;
  }
}

std::size_t SortedBuffer::count_below(std::size_t row) const {
  return first_not_below(sorted_.data(), sorted_.size(), values_[row]);
}

std::size_t SortedBuffer::count_equal(std::size_t row) const {
  const auto range = std::equal_range(sorted_.begin(), sorted_.end(), values_[row]);
  return static_cast<std::size_t>(range.second - range.first);
}

namespace {
// Shortest chunk of the ranked window: below this the per-chunk ranking would dominate.
constexpr std::size_t kMinChunk = 4096;
}  // namespace

RankedWindow::RankedWindow(std::span<const double> values, std::size_t w)
    : values_(values), w_(w), chunk_(std::min(std::max(4 * w, kMinChunk), values.size())) {
  const std::size_t block = std::min(values.size(), chunk_ + w);
  distinct_.reserve(block);
  keys_.reserve(block);
  ranking_.reserve(block);
  zero_signs_.reserve(std::min(values.size(), w + 1));
  tree_.reserve(block + 1);
}

void RankedWindow::start_chunk(std::size_t row) {
  const std::size_t end = std::min(values_.size(), row + chunk_);
  block_first_ = row - std::min(row, w_);
  // Rank the block's valid values: sort (value, row) pairs, then number the distinct values.
  ranking_.clear();
  for (std::size_t r = block_first_; r < end; ++r)
    if (is_valid(values_[r])) ranking_.push_back({values_[r], static_cast<std::uint32_t>(r - block_first_)});
  std::sort(ranking_.begin(), ranking_.end(), [](const Ranked& a, const Ranked& b) { return a.value < b.value; });
  keys_.assign(end - block_first_, UINT32_MAX);
  distinct_.clear();
  for (const Ranked& e : ranking_) {
    if (distinct_.empty() || distinct_.back() != e.value) distinct_.push_back(e.value);
    keys_[e.row] = static_cast<std::uint32_t>(distinct_.size() - 1);
  }
  // The rows before `row` are the window so far: count them, then fold the counts into the tree.
  const std::size_t k = distinct_.size();
  counts_.assign(k, 0);
  for (std::size_t r = block_first_; r < row; ++r)
    if (is_valid(values_[r])) ++counts_[keys_[r - block_first_]];
  tree_.resize(k + 1);
  tree_[0] = 0;
  std::copy(counts_.begin(), counts_.end(), tree_.begin() + 1);
  for (std::size_t i = 1; i <= k; ++i) {
    const std::size_t parent = i + (i & (~i + 1));
    if (parent <= k) tree_[parent] += tree_[i];
  }
  top_bit_ = k == 0 ? 0 : std::bit_floor(k);
  chunk_end_ = end;
}

void RankedWindow::add(std::uint32_t key, std::int32_t delta) {
  const std::size_t k = distinct_.size();
  counts_[key] += delta;
  for (std::size_t i = std::size_t{key} + 1; i <= k; i += i & (~i + 1)) tree_[i] += delta;
}

std::size_t RankedWindow::prefix(std::uint32_t key) const {
  std::int64_t total = 0;
  for (std::size_t i = key; i > 0; i &= i - 1) total += tree_[i];
  return static_cast<std::size_t>(total);
}

void RankedWindow::insert(std::size_t row) {
  add(key_of(row), 1);
  ++size_;
  const double x = values_[row];
  if (x == 0.0) zero_signs_.push_back(std::signbit(x));
}

void RankedWindow::erase(std::size_t row) {
  add(key_of(row), -1);
  --size_;
  if (values_[row] == 0.0) zero_signs_.pop_back();
}

std::pair<std::size_t, std::size_t> RankedWindow::locate(std::size_t k) const {
  const std::size_t distinct = distinct_.size();
  std::size_t pos = 0;
  std::int64_t rest = static_cast<std::int64_t>(k);
  for (std::size_t step = top_bit_; step != 0; step >>= 1) {
    const std::size_t next = pos + step;
    if (next <= distinct && tree_[next] <= rest) {
      pos = next;
      rest -= tree_[next];
    }
  }
  return {pos, static_cast<std::size_t>(rest)};
}

double RankedWindow::value_at(std::size_t key, std::size_t offset) const {
  const double v = distinct_[key];
  if (v != 0.0) return v;
  return zero_signs_[zero_signs_.size() - 1 - offset] ? -0.0 : 0.0;
}

double RankedWindow::nth(std::size_t k) const {
  const auto [key, offset] = locate(k);
  return value_at(key, offset);
}

void RankedWindow::nth_pair(std::size_t k, double& a, double& b) const {
  const auto [key, offset] = locate(k);
  a = value_at(key, offset);
  if (offset + 1 < static_cast<std::size_t>(counts_[key])) {
    b = value_at(key, offset + 1);
    return;
  }
  // The next occupied key is usually close by; past a few empty ones a second descent is cheaper.
  const std::size_t last = std::min(distinct_.size(), key + 9);
  for (std::size_t next = key + 1; next < last; ++next)
    if (counts_[next] != 0) {
      b = value_at(next, 0);
      return;
    }
  b = nth(k + 1);
}

}  // namespace lirn::rolling
