/*
 * Computes rolling variance or standard deviation: window 2 by the closed form on adjacent pairs,
 * window 0 by an ever-growing Welford state, other windows by a Welford state that adds the
 * entering row and removes the leaving one. Variances small against the mean square are snapped to
 * 0, and in a band just above that the windowed state is rebuilt from the window's rows.
 * rolling_var_ddof is a separate path with a compensated Welford state, a caller-given divisor
 * correction and only the output check.
 */
#include "kernels/rolling_var_std.h"

#include <cmath>

#include "kernels/rolling_window.h"

namespace lirn {

using namespace rolling;

namespace {

// 2^-46, 64 times the machine epsilon: variances below this share of the mean square are rounding noise.
constexpr double kTinyShare = 1.4210854715202004e-14;
// Floor used instead of the relative test when the mean square is not positive, e.g. when every
// value is 0.
constexpr double kTinyAbsolute = 1e-300;

// Count, mean and sum of squared deviations, updated one value at a time.
struct Welford {
  // n counts the values in the state; mean is their mean and m2 the sum of their squared
  // deviations from it.
  std::int64_t n = 0;
  double mean = 0.0;
  double m2 = 0.0;

  void add(double x) {
    ++n;
    const double d = x - mean;
    mean = mean + d / static_cast<double>(n);
    m2 = m2 + (x - mean) * d;
  }
  void remove(double h) {
    // Removing the last value resets the state rather than dividing by a count of 0.
    if (n == 1) {
      *this = Welford{};
      return;
    }
    --n;
    const double d = h - mean;
    mean = mean - d / static_cast<double>(n);
    // max0 keeps rounding from driving m2 below 0.
    m2 = max0(m2 - (h - mean) * d);
  }
  // Callers ask for the variance only with n >= 2, since the divisor is n - 1.
  double variance() const { return max0(m2 / static_cast<double>(n - 1)); }
  // m2 / n + mean^2 is the mean of the squared values, the scale the noise tests compare against.
  double mean_square() const { return m2 / static_cast<double>(n) + mean * mean; }
};

// The variance of a state with n >= 2, snapped to exactly 0 when it is within rounding noise.
double snapped_variance(const Welford& s) {
  const double var = s.variance();
  const double msq = s.mean_square();
  // Example: values near 1000 give a mean square near 1e6 and a snap threshold near 0.1 * 1.42e-14
  // * 1e6 = 1.42e-9.
  if (msq > 0.0) return var <= 0.1 * (kTinyShare * msq) ? 0.0 : var;
  return var < kTinyAbsolute ? 0.0 : var;
}

double finish(double var, bool std) { return std ? std::sqrt(var) : var; }

void var_std_pairwise(std::span<const double> values, bool std, std::span<double> out) {
  // prepare has ensured at least one row, so out[0] exists; it has no previous value to pair with.
  out[0] = kNaN;
  for (std::size_t i = 1; i < values.size(); ++i) {
    const double a = values[i - 1];
    const double b = values[i];
    if (!is_valid(a) || !is_valid(b) || std::isinf(a) || std::isinf(b)) {
      out[i] = kNaN;
      continue;
    }
    const double d = b - a;
    // Two values a and b have sample variance (b - a)^2 / 2; e.g. 3 then 5 gives 2, or sqrt(2) as
    // std.
    out[i] = finish(0.5 * (d * d), std);
  }
}

void var_std_expanding(std::span<const double> values, bool std, std::span<double> out) {
  Welford s;
  bool infinite = false;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double x = values[i];
    if (std::isinf(x)) {
      // An infinity never leaves an expanding window, so every later row stays NaN.
      infinite = true;
    } else if (is_valid(x)) {
      s.add(x);
    }
    out[i] = infinite || s.n < 2 ? kNaN : finish(snapped_variance(s), std);
  }
}

void var_std_windowed(std::span<const double> values, std::size_t w, bool std, std::span<double> out) {
  Welford s;
  double last = kNaN;
  std::int64_t run = 0;  // consecutive equal valid values ending at `last`
  InfinityTally inf;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double x = values[i];
    if (is_valid(x) && !inf.enter(x)) {
      s.add(x);
      // Only rows that enter the state move the run, so missing values between equal values do not
      // break it.
      run = x == last ? run + 1 : 1;
      last = x;
    }
    if (i >= w) {
      const double h = values[i - w];
      if (is_valid(h) && !inf.leave(h)) s.remove(h);
    }
    if (inf.any() || s.n < 2) {
      out[i] = kNaN;
      continue;
    }
    // The state holds the latest s.n finite valid values, so a run at least that long means they
    // are all equal and the variance is exactly 0.
    if (run >= s.n) {
      out[i] = 0.0;
      continue;
    }
    const double var = s.variance();
    const double msq = s.mean_square();
    if (!(msq > 0.0)) {
      out[i] = finish(var < kTinyAbsolute ? 0.0 : var, std);
      continue;
    }
    const double tol = kTinyShare * msq;
    // Three bands by tol: at most a tenth of it snaps to 0, up to tol triggers a rebuild, above
    // tol the running variance stands.
    if (var <= 0.1 * tol) {
      out[i] = 0.0;
    } else if (var <= tol) {
      // Near the noise floor the running state may have drifted: rebuild it from the window.
      s = Welford{};
      // No infinity is in the window at this point, so is_valid alone picks the values the state
      // should hold.
      for (std::size_t r = window_first(i, w); r <= i; ++r)
        if (is_valid(values[r])) s.add(values[r]);
      out[i] = s.n < 2 ? kNaN : finish(snapped_variance(s), std);
    } else {
      out[i] = finish(var, std);
    }
  }
}

}  // namespace

void rolling_var_std(std::span<const double> values, std::int32_t window, bool std, std::span<double> out) {
  if (!prepare(values, window, out)) return;
  // Window 2 takes the closed form before the general path, window 0 the expanding form.
  if (window == 2) return var_std_pairwise(values, std, out);
  if (window == 0) return var_std_expanding(values, std, out);
  var_std_windowed(values, span_of_window(window, values.size()), std, out);
}

std::vector<double> rolling_var_std(std::span<const double> values, std::int32_t window, bool std) {
  return new_series(values.size(), [&](std::span<double> out) { rolling_var_std(values, window, std, out); });
}

namespace {

// Welford's update with Kahan-style compensation of the mean, separately for additions and removals.
struct CompensatedWelford {
  std::int64_t n = 0;
  double mean = 0.0;
  double m2 = 0.0;
  double ca = 0.0;  // compensation of additions
  double cr = 0.0;  // compensation of removals

  void add(double x) {
    ++n;
    const double y = x - ca;
    const double d = y - mean;
    const double next_ca = (mean + d) - y;
    const double next_mean = d / static_cast<double>(n) + mean;
    m2 = std::fma(x - (mean - ca), x - next_mean, m2);
    mean = next_mean;
    ca = next_ca;
  }
  void remove(double x) {
    --n;
    if (n == 0) {
      m2 = 0.0;
      mean = 0.0;
      return;
    }
    const double y = x - cr;
    const double d = y - mean;
    const double next_cr = (mean + d) - y;
    const double next_mean = mean - d / static_cast<double>(n);
    m2 = std::fma(-(x - (mean - cr)), x - next_mean, m2);
    mean = next_mean;
    cr = next_cr;
  }
};

}  // namespace

void rolling_var_ddof(std::span<const double> values, std::int32_t window, std::int32_t ddof, std::span<double> out) {
  // Only the output is checked: a negative window reaches span_of_window and becomes expanding,
  // like 0.
  check_output(values, out);
  const std::size_t n = values.size();
  const std::size_t w = span_of_window(window, n);
  const double dd = static_cast<double>(ddof);
  CompensatedWelford s;
  InfinityTally inf;
  double last = kNaN;
  std::int64_t run = 0;
  std::size_t first = 0;  // first row of the previous row's window
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t start = window_first(i, w);
    // Besides row 0, start >= i happens only for a one-row window, where each row starts a fresh
    // state; otherwise the rows from the previous window's first row up to start leave, e.g.
    // window 3 at row 5 has start 3, so row 2 leaves.
    if (i == 0 || start >= i) {
      s = CompensatedWelford{};
      inf = InfinityTally{};
      run = 0;
    } else {
      for (; first < start; ++first) {
        const double h = values[first];
        if (is_valid(h) && !inf.leave(h)) s.remove(h);
      }
    }
    first = start;
    const double x = values[i];
    if (is_valid(x) && !inf.enter(x)) {
      s.add(x);
      run = x == last ? run + 1 : 1;
      last = x;
    }
    const double count = static_cast<double>(s.n);
    // With ddof 1 a single value has count 1 <= 1 and gives NaN; with ddof 0 it falls to the next
    // branch and gives 0.
    if (inf.any() || count < 1.0 || count <= dd) {
      out[i] = kNaN;
    } else if (s.n == 1 || run >= s.n) {
      out[i] = 0.0;
    } else {
      out[i] = s.m2 / (count - dd);
    }
  }
}

std::vector<double> rolling_var_ddof(std::span<const double> values, std::int32_t window, std::int32_t ddof) {
  return new_series(values.size(), [&](std::span<double> out) { rolling_var_ddof(values, window, ddof, out); });
}

}  // namespace lirn
