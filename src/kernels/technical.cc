#include "kernels/technical.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "kernels/rolling_extreme.h"

namespace lirn {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Whether the window of `window` rows ending at row t is past its warm-up (window 0: every row so far).
inline bool window_full(std::size_t t, std::size_t window) { return t + 1 >= window; }

}  // namespace

namespace {

// Each valid row's value as a dense id in bit-pattern order (NaN rows get none), so that counting
// needs no hashing: rows with the same id hold the same 64-bit pattern.
constexpr std::size_t kNoId = static_cast<std::size_t>(-1);
std::vector<std::size_t> value_ids(std::span<const double> x, std::size_t& distinct) {
  std::vector<std::pair<std::uint64_t, std::size_t>> keyed;
  keyed.reserve(x.size());
  for (std::size_t i = 0; i < x.size(); ++i)
    if (!std::isnan(x[i])) keyed.emplace_back(std::bit_cast<std::uint64_t>(x[i]), i);
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::size_t> ids(x.size(), kNoId);
  distinct = 0;
  for (std::size_t k = 0; k < keyed.size(); ++k) {
    if (k > 0 && keyed[k].first != keyed[k - 1].first) ++distinct;
    ids[keyed[k].second] = distinct;
  }
  if (!keyed.empty()) ++distinct;
  return ids;
}

}  // namespace

std::vector<double> rolling_mode(std::span<const double> x, std::int32_t window) {
  const std::size_t n = x.size(), w = static_cast<std::size_t>(std::max(window, 0));
  std::vector<double> out(n, kNan);
  std::size_t distinct = 0;
  const std::vector<std::size_t> ids = value_ids(x, distinct);
  // Per value: how often it occurs in the window and its earliest window row; next_same links each
  // row to the next row of the same value, so the earliest row moves on when it leaves.
  std::vector<std::size_t> count(distinct, 0), first(distinct, 0), next_same(n, 0), last(distinct, kNoId);
  for (std::size_t i = 0; i < n; ++i) {
    if (ids[i] == kNoId) continue;
    if (last[ids[i]] != kNoId) next_same[last[ids[i]]] = i;
    last[ids[i]] = i;
  }
  // The mode is the value with the largest count, ties to the earliest first row. Candidates sit in a
  // heap and go stale when their value's count or first row changes; stale tops are dropped lazily.
  struct Candidate {
    std::size_t count, first, id;
  };
  auto worse = [](const Candidate& a, const Candidate& b) {
    return a.count != b.count ? a.count < b.count : a.first > b.first;
  };
  std::vector<Candidate> heap;
  heap.reserve(2 * n);
  auto offer = [&](std::size_t id) {
    heap.push_back({count[id], first[id], id});
    std::push_heap(heap.begin(), heap.end(), worse);
  };
  for (std::size_t t = 0; t < n; ++t) {
    if (const std::size_t id = ids[t]; id != kNoId) {
      if (count[id]++ == 0) first[id] = t;
      offer(id);
    }
    if (w > 0 && t >= w) {
      // The leaving row is its value's earliest window row.
      if (const std::size_t id = ids[t - w]; id != kNoId) {
        first[id] = next_same[t - w];
        if (--count[id] > 0) offer(id);
      }
    }
    if (!window_full(t, w)) continue;
    while (!heap.empty()) {
      const Candidate& top = heap.front();
      if (count[top.id] == top.count && first[top.id] == top.first) break;
      std::pop_heap(heap.begin(), heap.end(), worse);
      heap.pop_back();
    }
    if (!heap.empty()) out[t] = x[heap.front().first];
  }
  return out;
}

std::vector<double> double_sma(std::span<const double> x, std::int32_t short_window, std::int32_t long_window) {
  const std::size_t n = x.size();
  const std::size_t s = static_cast<std::size_t>(std::max(short_window, 0));
  const std::size_t l = static_cast<std::size_t>(std::max(long_window, 0));
  std::vector<double> out(n, kNan);
  double short_sum = 0.0, long_sum = 0.0;
  std::size_t short_nan = 0, long_nan = 0;
  auto leave = [&](double v, double& sum, std::size_t& nan_count) {
    if (std::isnan(v))
      --nan_count;
    else
      sum -= v;
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isnan(x[i])) {
      ++short_nan, ++long_nan;
    } else {
      short_sum += x[i];
      long_sum += x[i];
    }
    if (i >= s) leave(x[i - s], short_sum, short_nan);
    if (i >= l) leave(x[i - l], long_sum, long_nan);
    if (i + 1 >= s && i + 1 >= l && short_nan == 0 && long_nan == 0)
      out[i] = short_sum / static_cast<double>(s) - long_sum / static_cast<double>(l);
  }
  return out;
}

namespace {

// A weighted mean whose weights decay by `decay` per row; a NaN input only ages the weights.
struct DecayingMean {
  double decay;
  double weighted = 0.0;
  double weights = 0.0;
  double step(double v) {
    weighted *= decay;
    weights *= decay;
    if (!std::isnan(v)) {
      weighted += v;
      weights += 1.0;
    }
    return weights == 0.0 ? kNan : weighted / weights;
  }
};

// A monotone queue of rows. Each row enters at most once, so the queue is a slice [head, tail) of one
// slot per row.
struct MonotoneQueue {
  std::vector<std::size_t> rows;
  std::size_t head = 0, tail = 0;
  bool empty() const { return head == tail; }
  std::size_t front() const { return rows[head]; }
  // Drops the rows that the new row displaces from the back, then appends it.
  template <class Displaces>
  void push(std::size_t row, Displaces displaces) {
    while (!empty() && displaces(rows[tail - 1])) --tail;
    rows[tail++] = row;
  }
  void expire(std::size_t row) {
    if (!empty() && front() == row) ++head;
  }
};

}  // namespace

std::vector<double> kdj_j(std::span<const double> close, std::int32_t period, double k_period) {
  const std::size_t n = close.size(), p = static_cast<std::size_t>(std::max(period, 0));
  std::vector<double> out(n, kNan);
  // Monotone queues of rows for the window's lowest and highest close; NaN closes are counted, not queued.
  MonotoneQueue lows{std::vector<std::size_t>(p > 0 ? n : 0)}, highs{std::vector<std::size_t>(p > 0 ? n : 0)};
  std::size_t nan_count = 0;
  DecayingMean k_line{1.0 - 1.0 / (k_period + 1.0)}, d_line{1.0 - 1.0 / (k_period + 1.0)};
  for (std::size_t t = 0; t < n; ++t) {
    if (p > 0) {
      if (std::isnan(close[t])) {
        ++nan_count;
      } else {
        lows.push(t, [&](std::size_t r) { return close[r] >= close[t]; });
        highs.push(t, [&](std::size_t r) { return close[r] <= close[t]; });
      }
      if (t >= p) {
        const std::size_t leaving = t - p;
        if (std::isnan(close[leaving])) --nan_count;
        lows.expire(leaving);
        highs.expire(leaving);
      }
    }
    double rsv = kNan;
    if (p > 0 && t + 1 >= p && nan_count == 0) {
      const double lo = close[lows.front()], hi = close[highs.front()];
      if (hi != lo) rsv = (close[t] - lo) / (hi - lo);
    }
    const double k = k_line.step(rsv);
    const double d = d_line.step(k);
    out[t] = 3.0 * k - 2.0 * d;
  }
  return out;
}

std::vector<double> rolling_curvature(std::span<const double> x, std::int32_t window) {
  const std::size_t n = x.size();
  std::vector<double> out(n, kNan);
  if (window < 3) return out;
  const std::size_t w = static_cast<std::size_t>(window);
  if (w > n) return out;
  const double wf = static_cast<double>(w);
  double s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0;
  for (std::size_t k = 0; k < w; ++k) {
    const double kf = static_cast<double>(k);
    s1 += kf;
    s2 += kf * kf;
    s3 += kf * kf * kf;
    s4 += kf * kf * kf * kf;
  }
  const double det = s4 * (wf * s2 - s1 * s1) - s3 * (wf * s3 - s1 * s2) + s2 * (s1 * s3 - s2 * s2);
  if (std::fabs(det) <= 1e-18) return out;
  for (std::size_t t = w - 1; t < n; ++t) {
    double sy = 0.0, sky = 0.0, skky = 0.0;
    bool has_nan = false;
    for (std::size_t k = 0; k < w; ++k) {
      const double y = x[t + 1 - w + k], kf = static_cast<double>(k);
      if (std::isnan(y)) {
        has_nan = true;
        break;
      }
      sy += y;
      sky += kf * y;
      skky += kf * kf * y;
    }
    if (has_nan) continue;
    out[t] = (skky * (wf * s2 - s1 * s1) - s3 * (wf * sky - s1 * sy) + s2 * (s1 * sky - s2 * sy)) / det;
  }
  return out;
}

std::vector<double> rolling_argmax_offset(std::span<const double> x, std::int32_t window) {
  std::vector<double> out = rolling_arg_extreme(x, window, true);
  const std::size_t w = static_cast<std::size_t>(std::max(window, 0));
  for (std::size_t t = 0; t < out.size(); ++t) out[t] = window_full(t, w) ? out[t] - 1.0 : kNan;
  return out;
}

}  // namespace lirn
