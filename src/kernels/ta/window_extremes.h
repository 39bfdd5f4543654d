// Highest high and lowest low of every trailing window, in one pass over blocks, as values or as rows.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace lirn::ta {

// How the extremes of a window of p rows are found in O(n) whatever p: the rows are cut into blocks
// of p, so that a window is the tail of one block followed by the head of the next (or one whole
// block). Scanning each block forwards gives the extreme of every head, backwards that of every
// tail, and one comparison joins the two. One loop per block runs its forward scan and the backward
// scan of its tails (kept for the windows that end in the next block), so the four dependency
// chains (high and low, head and tail) overlap. A Scan policy says what a scan carries (values, or
// values with their rows) and how rows are compared.
namespace window_scan {

// Which rows of the current window hold a NaN high or low: rows before nan_high (nan_low) do.
struct NanRows {
  std::size_t high = 0, low = 0;
  void note(std::span<const double> h, std::span<const double> l, std::size_t i, std::size_t p) {
    if (std::isnan(h[i])) high = i + p;
    if (std::isnan(l[i])) low = i + p;
  }
};

// One whole block of p rows from `start`: the forward scan emits the rows whose window ends in this
// block (all of them when Joined with the tails of the block before, `prev`; else only the last,
// whose window is the block), the backward scan saves this block's tails into `next`.
template <bool Joined, class Scan>
void block(std::span<const double> high, std::span<const double> low, std::size_t start, std::size_t p,
           const typename Scan::Tail* prev, typename Scan::Tail* next, NanRows& nan, Scan& scan) {
  const typename Scan::Tail* whole = nullptr;
  auto hh = Scan::start_high(high, start), hl = Scan::start_low(low, start);
  if constexpr (Scan::notes_nan()) nan.note(high, low, start, p);
  if (p == 1) {
    scan.emit(start, hh, hl, whole, start < nan.high, start < nan.low);
    return;
  }
  auto th = Scan::start_high(high, start + p - 1), tl = Scan::start_low(low, start + p - 1);
  next[p - 1] = Scan::tail(th, tl);
  if constexpr (Joined) scan.emit(start, hh, hl, &prev[1], start < nan.high, start < nan.low);
  for (std::size_t k = 1; k + 1 < p; ++k) {
    const std::size_t i = start + k, j = start + p - 1 - k;
    Scan::newer_high(hh, high, i);
    Scan::newer_low(hl, low, i);
    if constexpr (Scan::notes_nan()) nan.note(high, low, i, p);
    Scan::older_high(th, high, j);
    Scan::older_low(tl, low, j);
    next[p - 1 - k] = Scan::tail(th, tl);
    if constexpr (Joined) scan.emit(i, hh, hl, &prev[k + 1], i < nan.high, i < nan.low);
  }
  const std::size_t last = start + p - 1;
  Scan::newer_high(hh, high, last);
  Scan::newer_low(hl, low, last);
  if constexpr (Scan::notes_nan()) nan.note(high, low, last, p);
  scan.emit(last, hh, hl, whole, last < nan.high, last < nan.low);
}

// Runs the scans over high and low (of one length n) for windows of p >= 1 rows and calls
// scan.emit(i, head_high, head_low, tail, nan_high, nan_low) for every row i from p - 1 on, where tail
// points at the saved tail state of the window's first row, or is null when the window is one whole
// block; nan_high (nan_low) says whether the window holds a NaN high (low), in which case the
// values are meaningless. `ring` holds 2 p tail states.
template <class Scan>
void run(std::span<const double> high, std::span<const double> low, std::size_t p, typename Scan::Tail* ring,
         Scan& scan) {
  const std::size_t n = high.size();
  if (p == 0 || n < p) return;
  typename Scan::Tail* prev = ring;
  typename Scan::Tail* next = ring + p;
  NanRows nan;
  block<false>(high, low, 0, p, prev, next, nan, scan);
  std::size_t start = p;
  for (; start + p <= n; start += p) {
    std::swap(prev, next);
    block<true>(high, low, start, p, prev, next, nan, scan);
  }
  if (start == n) return;
  // The last, partial block: heads only, joined with the tails of the block before.
  auto hh = Scan::start_high(high, start), hl = Scan::start_low(low, start);
  if constexpr (Scan::notes_nan()) nan.note(high, low, start, p);
  scan.emit(start, hh, hl, &next[1], start < nan.high, start < nan.low);
  for (std::size_t i = start + 1; i < n; ++i) {
    Scan::newer_high(hh, high, i);
    Scan::newer_low(hl, low, i);
    if constexpr (Scan::notes_nan()) nan.note(high, low, i, p);
    scan.emit(i, hh, hl, &next[i - start + 1], i < nan.high, i < nan.low);
  }
}

}  // namespace window_scan

// Calls emit(i, highest, lowest, holds_nan) for every row i >= period - 1, in order: the largest high
// and the smallest low over rows i - period + 1 .. i, and whether either window holds a NaN (then
// the two values are meaningless). period >= 1.
// Equal extremes that differ only in the sign of zero are taken in a fixed order: the newest of the
// window's part in the earlier block, unless its part in the later block holds a larger value (for
// the highest); within that later part the oldest.
template <class Emit>
void for_each_window_high_low(std::span<const double> high, std::span<const double> low, std::size_t period,
                              Emit&& emit) {
  struct Scan {
    static constexpr bool notes_nan() { return true; }
    using Tail = std::pair<double, double>;
    static double start_high(std::span<const double> x, std::size_t row) { return x[row]; }
    static double start_low(std::span<const double> x, std::size_t row) { return x[row]; }
    static void newer_high(double& s, std::span<const double> x, std::size_t row) { s = x[row] > s ? x[row] : s; }
    static void newer_low(double& s, std::span<const double> x, std::size_t row) { s = x[row] < s ? x[row] : s; }
    static void older_high(double& s, std::span<const double> x, std::size_t row) { newer_high(s, x, row); }
    static void older_low(double& s, std::span<const double> x, std::size_t row) { newer_low(s, x, row); }
    static Tail tail(double h, double l) { return {h, l}; }
    void emit(std::size_t i, double head_high, double head_low, const Tail* tail, bool nan_high, bool nan_low) {
      if (tail == nullptr) {
        out(i, head_high, head_low, nan_high || nan_low);
      } else {
        out(i, head_high > tail->first ? head_high : tail->first, head_low < tail->second ? head_low : tail->second,
            nan_high || nan_low);
      }
    }
    Emit& out;
  } scan{emit};
  std::vector<typename Scan::Tail> ring(2 * std::min(period, high.size()));
  window_scan::run(high, low, period, ring.data(), scan);
}

inline constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);

// Calls emit(i, highest_row, lowest_row) for every row i >= period - 1, in order: the row of the
// largest high and that of the smallest low over rows i - period + 1 .. i, the newest row among equal
// extremes. A NaN high counts as -inf and a NaN low as +inf, so the row given holds a NaN only when the
// window's other values are all -inf (+inf), or there are none. period >= 1. MayHoldNan false promises
// series without NaN, which saves the mapping.
template <bool MayHoldNan = true, class Emit>
void for_each_window_high_low_rows(std::span<const double> high, std::span<const double> low, std::size_t period,
                                   Emit&& emit) {
  struct Best {
    double value;
    std::size_t row;
  };
  struct Scan {
    static constexpr bool notes_nan() { return false; }
    struct Tail {
      Best high, low;
    };
    static double as_high(double v) { return !MayHoldNan || v == v ? v : -std::numeric_limits<double>::infinity(); }
    static double as_low(double v) { return !MayHoldNan || v == v ? v : std::numeric_limits<double>::infinity(); }
    // A newer row takes over an extreme it equals or beats, an older one must beat it. The values
    // follow plain max/min, off the rows' path: values equal but for the sign of zero compare equal.
    static void newer_high(Best& s, std::span<const double> x, std::size_t row) {
      const double v = as_high(x[row]);
      s.row = v >= s.value ? row : s.row;
      s.value = s.value > v ? s.value : v;
    }
    static void newer_low(Best& s, std::span<const double> x, std::size_t row) {
      const double v = as_low(x[row]);
      s.row = v <= s.value ? row : s.row;
      s.value = s.value < v ? s.value : v;
    }
    static void older_high(Best& s, std::span<const double> x, std::size_t row) {
      const double v = as_high(x[row]);
      s.row = v > s.value ? row : s.row;
      s.value = v > s.value ? v : s.value;
    }
    static void older_low(Best& s, std::span<const double> x, std::size_t row) {
      const double v = as_low(x[row]);
      s.row = v < s.value ? row : s.row;
      s.value = v < s.value ? v : s.value;
    }
    static Best start_high(std::span<const double> x, std::size_t row) { return {as_high(x[row]), row}; }
    static Best start_low(std::span<const double> x, std::size_t row) { return {as_low(x[row]), row}; }
    static Tail tail(Best h, Best l) { return {h, l}; }
    void emit(std::size_t i, Best head_high, Best head_low, const Tail* tail, bool, bool) {
      if (tail == nullptr) {
        out(i, head_high.row, head_low.row);
      } else {
        // The head part is the newer one: the tail's row counts only when it beats the head's. Both
        // rows are read first, so the choice is a conditional move, not a branch taken at random.
        const Tail t = *tail;
        out(i, t.high.value > head_high.value ? t.high.row : head_high.row,
            t.low.value < head_low.value ? t.low.row : head_low.row);
      }
    }
    Emit& out;
  } scan{emit};
  std::vector<typename Scan::Tail> ring(2 * std::min(period, high.size()));
  window_scan::run(high, low, period, ring.data(), scan);
}

}  // namespace lirn::ta
