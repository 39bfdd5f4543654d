// Shared pieces of the rolling-window kernels: window bounds, argument checks, the infinity tally.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace lirn::rolling {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

inline bool is_valid(double v) { return !std::isnan(v); }

// max(0, v) that maps NaN and -0 to +0.
inline double max0(double v) { return v > 0.0 ? v : 0.0; }

// Faults "window must be >= 0." for a negative window.
void check_window(std::int32_t window);

// Faults when out is not exactly as long as the input or overlaps it: every kernel reads input rows
// after it has written earlier result rows.
void check_output(std::span<const double> values, std::span<double> out);

// The checks of a one-series kernel in their order: an empty input needs none (and gets no window
// check), a non-empty one a window of at least 0. Returns whether there are rows to compute.
bool prepare(std::span<const double> values, std::int32_t window, std::span<double> out);

// The number of rows a window covers on a series of n rows: window 0 (expanding) and windows longer
// than the series cover the whole series. Never larger than n, so buffers sized by it stay small.
inline std::size_t span_of_window(std::int32_t window, std::size_t n) {
  if (window <= 0 || static_cast<std::size_t>(window) > n) return n;
  return static_cast<std::size_t>(window);
}

// First row of row i's window of w rows (w as returned by span_of_window).
inline std::size_t window_first(std::size_t i, std::size_t w) { return i + 1 >= w ? i + 1 - w : 0; }

// The valid count of each row's window of w rows, row after row: call at(0), at(1), ... in order.
struct ValidCount {
  std::span<const double> values;
  std::size_t w;
  std::size_t count = 0;
  std::size_t at(std::size_t i) {
    count += is_valid(values[i]);
    if (i >= w) count -= is_valid(values[i - w]);
    return count;
  }
};

// Infinite values kept out of a running state: counts of +inf and -inf currently in the window.
struct InfinityTally {
  std::size_t positive = 0;
  std::size_t negative = 0;

  // Counts v when it is infinite; returns whether it was.
  bool enter(double v) {
    if (!std::isinf(v)) return false;
    ++(v > 0 ? positive : negative);
    return true;
  }
  bool leave(double v) {
    if (!std::isinf(v)) return false;
    --(v > 0 ? positive : negative);
    return true;
  }
  bool any() const { return positive + negative != 0; }
  // The sum of a window holding these infinities: +inf, -inf, or NaN when both signs are present.
  double sum() const { return positive && negative ? kNaN : (positive ? kInf : -kInf); }
};

// A Kahan-compensated sum; additions and removals keep separate compensation terms.
struct CompensatedSum {
  double sum = 0.0;
  double c_add = 0.0;
  double c_remove = 0.0;

  static void kahan(double& s, double& c, double v) {
    const double y = v - c;
    const double t = s + y;
    c = (t - s) - y;
    s = t;
  }
  void add(double v) { kahan(sum, c_add, v); }
  void remove(double v) { kahan(sum, c_remove, -v); }
};

// Runs a kernel of the span-writing form into a newly allocated result of one element per input row.
template <class Kernel>
std::vector<double> new_series(std::size_t n, Kernel&& kernel) {
  std::vector<double> out(n);
  kernel(std::span<double>(out));
  return out;
}

}  // namespace lirn::rolling
