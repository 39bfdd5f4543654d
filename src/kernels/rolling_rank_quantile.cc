/*
 * Computes, per row, either the percentile rank of the row's own value or an interpolated quantile
 * of the window's valid values. Ranks on short windows count the values below and equal to the
 * row's value directly with vector compares. Otherwise slide feeds each entering and leaving row
 * into an ordered window, SortedBuffer or RankedWindow, and asks it for counts or order
 * statistics. The automatic method picks by window length, with separate thresholds for ranks and
 * quantiles. q is checked first, even on an empty input.
 */
#include "kernels/rolling_rank_quantile.h"

#include <cmath>
#include <cstring>

#include "common/fault.h"
#include "kernels/rolling_order_window.h"
#include "kernels/rolling_window.h"

namespace lirn {

using namespace rolling;

namespace {

// Up to these windows the O(w) methods beat the ranked window's O(log w) (measured with
// bench/kernels.py --order): quantiles keep a sorted buffer, ranks scan the window.
constexpr std::size_t kSortedBufferMaxWindow = 2048;
constexpr std::size_t kScanMaxWindow = 384;

// Counts the values of rows [first, end) below and equal to x (missing values are neither), two
// lanes of four at a time, then one.
void count_around(const double* first, const double* end, double x, std::size_t& below, std::size_t& equal) {
  // GCC vector extensions: comparing two Quads yields a Mask of 64-bit lanes, -1 where true and 0
  // where false.
  typedef double Quad __attribute__((vector_size(32)));
  typedef long long Mask __attribute__((vector_size(32)));
  const Quad xx = {x, x, x, x};
  Mask b0 = {}, b1 = {}, e0 = {}, e1 = {};
  // Two independent accumulator pairs take eight values per step; the block of four and the scalar
  // loop take the rest, e.g. 13 values go 8 + 4 + 1.
  for (; first + 8 <= end; first += 8) {
    Quad p, q;
    // memcpy loads the lanes with no alignment requirement on the input rows.
    std::memcpy(&p, first, sizeof p);
    std::memcpy(&q, first + 4, sizeof q);
    b0 -= p < xx;  // a true lane is -1
    e0 -= p == xx;
    b1 -= q < xx;
    e1 -= q == xx;
  }
  if (first + 4 <= end) {
    Quad p;
    std::memcpy(&p, first, sizeof p);
    b0 -= p < xx;
    e0 -= p == xx;
    first += 4;
  }
  // NaN compares false for both < and ==, so missing values add to neither count, in the lanes and
  // in the tail alike.
  const Mask b = b0 + b1, e = e0 + e1;
  below = static_cast<std::size_t>(b[0] + b[1] + b[2] + b[3]);
  equal = static_cast<std::size_t>(e[0] + e[1] + e[2] + e[3]);
  for (; first < end; ++first) {
    below += *first < x;
    equal += *first == x;
  }
}

// The row's own value is among the equal ones, so equal >= 1 and the rank is above 0; e.g. below
// 2, equal 3, n 6 gives (2 + 2) / 6 = 0.667, the mean of the tied positions 3, 4 and 5 over 6.
double percentile_rank(std::size_t below, std::size_t equal, std::size_t n) {
  return (static_cast<double>(below) + (static_cast<double>(equal) + 1.0) * 0.5) / static_cast<double>(n);
}

void rank_by_scan(std::span<const double> values, std::size_t w, std::span<double> out) {
  ValidCount valid{values, w};
  for (std::size_t i = 0; i < values.size(); ++i) {
    // valid.at must see every row in order, so it runs before the missing-value skip below; for a
    // valid row the count includes the row itself.
    const std::size_t count = valid.at(i);
    const double x = values[i];
    if (!is_valid(x)) {
      out[i] = kNaN;
      continue;
    }
    std::size_t below = 0, equal = 0;
    count_around(values.data() + window_first(i, w), values.data() + i + 1, x, below, equal);
    out[i] = percentile_rank(below, equal, count);
  }
}

// Feeds each row into the window (its own value first, then the leaving one out) and stores
// result(window, row) for it.
template <class Window, class Result>
void slide(std::span<const double> values, std::size_t w, Result&& result, std::span<double> out) {
  Window window(values, w);
  for (std::size_t i = 0; i < values.size(); ++i) {
    window.advance(i);
    const bool enters = is_valid(values[i]), leaves = i >= w && is_valid(values[i - w]);
    // An entering row paired with a leaving one becomes one replace; missing values are never
    // inserted or erased, so the window holds only valid values. Nothing leaves an expanding
    // window, since w is then n.
    if (enters && leaves) {
      window.replace(i, i - w);
    } else if (enters) {
      window.insert(i);
    } else if (leaves) {
      window.erase(i - w);
    }
    out[i] = result(window, i);
  }
}

template <class Result>
void run_ordered(std::span<const double> values, std::size_t w, OrderMethod method, Result&& result,
                 std::span<double> out) {
  // Every method but sorted_buffer goes to RankedWindow; both callers have already turned
  // automatic and scan into one of the two.
  if (method == OrderMethod::sorted_buffer) {
    slide<SortedBuffer>(values, w, result, out);
  } else {
    slide<RankedWindow>(values, w, result, out);
  }
}

void check_q(double q) {
  // Written as a negated range test so that a NaN q faults as well.
  if (!(q >= 0.0 && q <= 1.0)) fault("q must be in [0, 1].");
}

}  // namespace

void rolling::rolling_rank_with(std::span<const double> values, std::int32_t window, OrderMethod method,
                       std::span<double> out) {
  // An empty input returns here with nothing written; a non-empty one has had its window checked.
  if (!prepare(values, window, out)) return;
  const std::size_t w = span_of_window(window, values.size());
  // An explicit method is kept as given; automatic scans windows up to 384 rows, so e.g. window
  // 500 goes ranked.
  if (method == OrderMethod::automatic) method = w <= kScanMaxWindow ? OrderMethod::scan : OrderMethod::ranked;
  if (method == OrderMethod::scan) return rank_by_scan(values, w, out);
  const auto rank = [&](const auto& win, std::size_t i) {
    // win.size() counts only the valid values in the window, the row's own among them when it is
    // valid.
    return is_valid(values[i]) ? percentile_rank(win.count_below(i), win.count_equal(i), win.size()) : kNaN;
  };
  run_ordered(values, w, method, rank, out);
}

void rolling::rolling_quantile_with(std::span<const double> values, std::int32_t window, double q, OrderMethod method,
                           std::span<double> out) {
  // q is checked before prepare, so a bad q faults even on an empty input.
  check_q(q);
  if (!prepare(values, window, out)) return;
  const std::size_t w = span_of_window(window, values.size());
  // Automatic and an explicit scan both become sorted_buffer up to 2048 rows and ranked above
  // that.
  if (method == OrderMethod::automatic || method == OrderMethod::scan)  // quantiles have no scan
    method = w <= kSortedBufferMaxWindow ? OrderMethod::sorted_buffer : OrderMethod::ranked;
  const auto quantile = [q](const auto& win, std::size_t) {
    const std::size_t n = win.size();
    // An empty window here means no valid value in it.
    if (n == 0) return kNaN;
    if (n == 1) return win.nth(0);
    // Example: n 5, q 0.3 gives pos 1.2, lo 1 and hi 2, so the result is nth(1) + 0.2 * (nth(2) -
    // nth(1)); q 0.5 gives pos 2 and nth(2) alone.
    const double pos = static_cast<double>(n - 1) * q;
    const auto lo = static_cast<std::size_t>(std::floor(pos));
    const auto hi = static_cast<std::size_t>(std::ceil(pos));
    if (lo == hi) return win.nth(lo);
    double low, high;  // hi is lo + 1
    win.nth_pair(lo, low, high);
    return (high - low) * (pos - static_cast<double>(lo)) + low;
  };
  run_ordered(values, w, method, quantile, out);
}

// The plain entry points always use the automatic method choice.
void rolling_rank(std::span<const double> values, std::int32_t window, std::span<double> out) {
  rolling_rank_with(values, window, OrderMethod::automatic, out);
}

std::vector<double> rolling_rank(std::span<const double> values, std::int32_t window) {
  return new_series(values.size(), [&](std::span<double> out) { rolling_rank(values, window, out); });
}

void rolling_quantile(std::span<const double> values, std::int32_t window, double q, std::span<double> out) {
  rolling_quantile_with(values, window, q, OrderMethod::automatic, out);
}

std::vector<double> rolling_quantile(std::span<const double> values, std::int32_t window, double q) {
  return new_series(values.size(), [&](std::span<double> out) { rolling_quantile(values, window, q, out); });
}

}  // namespace lirn
