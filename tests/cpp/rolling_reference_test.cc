// Rolling kernels against brute-force window recomputation on generated series, and the two sorted-window paths against each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kernels/rolling.h"
#include "kernels/rolling_order_window.h"
#include "rolling_test_support.h"

using namespace lirn;
using namespace lirn::testing;
using V = std::vector<double>;

namespace {

// Window 0 means the whole history, so the window starts at row 0; a window longer than the rows
// seen so far is clamped to row 0 as well. Otherwise the window holds the last `window` rows
// ending at i, e.g. i = 5 with window 3 starts at 5 + 1 - 3 = 3 and covers rows 3..5.
std::size_t first_row(std::size_t i, std::int32_t window) {
  return window == 0 || static_cast<std::size_t>(window) > i ? 0 : i + 1 - static_cast<std::size_t>(window);
}

// The valid values of row i's window, in row order.
V window_of(const V& v, std::int32_t window, std::size_t i) {
  V w;
  // NaN rows are dropped here, so every statistic below sees only valid values, and an all-NaN
  // window reaches it as an empty vector.
  for (std::size_t r = first_row(i, window); r <= i; ++r)
    if (!std::isnan(v[r])) w.push_back(v[r]);
  return w;
}

// Applies statistic(valid window values, row) to every row.
V brute(const V& v, std::int32_t window, const std::function<double(const V&, std::size_t)>& statistic) {
  V out(v.size());
  // Each row rebuilds its window from scratch, costing O(rows × window), so the running state of
  // the kernels under test plays no part in the expected values.
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = statistic(window_of(v, window, i), i);
  return out;
}

double mean_of(const V& w) {
  double s = 0;
  for (double x : w) s += x;
  // An empty window gives 0 / 0 = NaN; callers that need another result for empty or short windows
  // test the size first.
  return s / static_cast<double>(w.size());
}

// The population central moment: it divides by n, so callers rescale it by n / (n - 1) where a
// sample estimate is wanted.
double central(const V& w, int power) {
  const double m = mean_of(w);
  double s = 0;
  for (double x : w) s += std::pow(x - m, power);
  return s / static_cast<double>(w.size());
}

double quantile_of(V w, double q) {
  if (w.empty()) return NaN;
  std::sort(w.begin(), w.end());
  // Linear interpolation between the order statistics around (n - 1)·q; e.g. {1, 2, 3, 4} with q =
  // 0.25 gives pos 0.75, lo 0, hi 1 and 1 + (2 - 1)·0.75 = 1.75.
  const double pos = static_cast<double>(w.size() - 1) * q;
  const auto lo = static_cast<std::size_t>(std::floor(pos));
  const auto hi = static_cast<std::size_t>(std::ceil(pos));
  // When pos is whole the element is returned as it is, so an infinity is not turned into NaN by
  // inf - inf and the sign of a zero is kept.
  return lo == hi ? w[lo] : (w[hi] - w[lo]) * (pos - static_cast<double>(lo)) + w[lo];
}

// Same values with NaN matching NaN, but -0 == +0.
::testing::AssertionResult equal_values(const V& actual, const V& expected) {
  // Compares with ==, unlike same_series, which compares bits; this lets interpolated quantiles
  // differ from the kernel in the sign of zero.
  for (std::size_t i = 0; i < actual.size(); ++i)
    if (!(actual[i] == expected[i] || (std::isnan(actual[i]) && std::isnan(expected[i]))))
      return ::testing::AssertionFailure() << "row " << i << ": " << actual[i] << " vs " << expected[i];
  return actual.size() == expected.size() ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "length";
}

// 0 selects the whole history, and 1000 is longer than the 600- and 800-row series, so it reaches
// row 0 through the clamp in first_row.
const std::int32_t kWindows[] = {1, 2, 3, 5, 17, 64, 100, 0, 1000};

}  // namespace

// Statistics that involve no rounding (selection, counting, ranking) match a brute-force recomputation exactly.
TEST(RollingReference, ExactStatisticsOnTiesAndGaps) {
  // Integers in [-4, 4] with NaN runs, signed zeros and infinities, so every window has ties for
  // selection and ranking to resolve.
  const V v = tie_series(600, 7, true);
  for (std::int32_t window : kWindows) {
    SCOPED_TRACE("window " + std::to_string(window));
    EXPECT_TRUE(same_series(rolling_count(v, window), brute(v, window, [](const V& w, std::size_t) {
                              return static_cast<double>(w.size());
                            })));
    for (bool max : {true, false}) {
      // The strict comparison keeps the first of several equal values; because same_series
      // compares bits, the kernel has to return the earliest of tied -0 and +0 as well.
      const auto extreme = [max](const V& w, std::size_t) {
        if (w.empty()) return NaN;
        double best = w[0];
        for (double x : w)
          if (max ? x > best : x < best) best = x;
        return best;
      };
      EXPECT_TRUE(same_series(rolling_max_min(v, window, max), brute(v, window, extreme)));
      // The expected 1-based offset of the extreme from the window start. A NaN row replaces a
      // chosen valid row and is then kept, so a window holding both NaN and valid values reports
      // its first NaN; e.g. {3, NaN, 5} with max gives offset 2. Only a window with no valid
      // values yields NaN.
      const auto position = [&](const V&, std::size_t i) {
        const std::size_t first = first_row(i, window);
        std::size_t chosen = SIZE_MAX, count = 0;
        for (std::size_t r = first; r <= i; ++r) {
          if (std::isnan(v[r])) {
            if (chosen == SIZE_MAX || !std::isnan(v[chosen])) chosen = chosen != SIZE_MAX && std::isnan(v[chosen]) ? chosen : r;
            continue;
          }
          ++count;
          if (chosen == SIZE_MAX || (!std::isnan(v[chosen]) && (max ? v[r] > v[chosen] : v[r] < v[chosen]))) chosen = r;
        }
        return count == 0 ? NaN : static_cast<double>(chosen - first + 1);
      };
      EXPECT_TRUE(same_series(rolling_arg_extreme(v, window, max), brute(v, window, position)));
    }
    EXPECT_TRUE(same_series(rolling_rank(v, window), brute(v, window, [&](const V& w, std::size_t i) {
                              // A NaN in the current row gives NaN. Otherwise w contains that
                              // row's own value, so equal is at least 1.
                              if (std::isnan(v[i])) return NaN;
                              const double below = static_cast<double>(std::count_if(w.begin(), w.end(), [&](double x) { return x < v[i]; }));
                              const double equal = static_cast<double>(std::count(w.begin(), w.end(), v[i]));
                              // Average rank divided by the valid count: for w = {1, 2, 2, 3} and
                              // a current value of 2, below = 1 and equal = 2 give (1 + 1.5) / 4 =
                              // 0.625. -0 and +0 count as equal.
                              return (below + (equal + 1.0) * 0.5) / static_cast<double>(w.size());
                            })));
    // Quantiles interpolate between values, so they are compared with equal_values, where a zero
    // may differ in sign from the reference.
    for (double q : {0.0, 0.25, 0.5, 0.9, 1.0})
      EXPECT_TRUE(equal_values(rolling_quantile(v, window, q),
                               brute(v, window, [q](const V& w, std::size_t) { return quantile_of(w, q); })))
          << "q " << q;
  }
}

// Statistics built on running sums agree with a fresh two-pass computation to rounding.
TEST(RollingReference, RunningStatisticsMatchRecomputation) {
  const V x = real_series(800, 11, 0.0);
  // y is centred at 3 and not at 0, so the moments below are computed around a nonzero mean.
  const V y = real_series(800, 12, 3.0);
  for (std::int32_t window : kWindows) {
    SCOPED_TRACE("window " + std::to_string(window));
    const auto sum = [](const V& w, std::size_t) {
      // An empty window sums to NaN and not to 0.
      if (w.empty()) return NaN;
      double s = 0;
      for (double a : w) s += a;
      return s;
    };
    // close_series scales the tolerance by max(1, |expected|), so near zero this acts as an
    // absolute bound.
    EXPECT_TRUE(close_series(rolling_sum_mean(x, window, false), brute(x, window, sum), 1e-12));
    EXPECT_TRUE(close_series(rolling_sum_mean(x, window, true),
                             brute(x, window, [](const V& w, std::size_t) { return w.empty() ? NaN : mean_of(w); }),
                             1e-12));
    const auto variance = [](const V& w, std::size_t) {
      // Sample variance: the population moment times n / (n - 1); fewer than two values give NaN.
      return w.size() < 2 ? NaN : central(w, 2) * static_cast<double>(w.size()) / static_cast<double>(w.size() - 1);
    };
    EXPECT_TRUE(close_series(rolling_var_std(y, window, false), brute(y, window, variance), 1e-10));
    EXPECT_TRUE(close_series(rolling_var_std(y, window, true), brute(y, window, [&](const V& w, std::size_t i) {
                               return std::sqrt(variance(w, i));
                             }), 1e-10));
    // With ddof 0 the population variance is expected: a single value gives 0 and only an empty
    // window gives NaN.
    EXPECT_TRUE(close_series(rolling_var_ddof(y, window, 0), brute(y, window, [](const V& w, std::size_t) {
                               return w.empty() ? NaN : central(w, 2);
                             }), 1e-10));
    EXPECT_TRUE(close_series(rolling_skew(y, window), brute(y, window, [](const V& w, std::size_t) {
                               const double n = static_cast<double>(w.size());
                               if (w.size() < 3) return NaN;
                               // Sample skewness: the population ratio m3 / m2^1.5 corrected by
                               // sqrt(n(n - 1)) / (n - 2), defined only from three values on.
                               return central(w, 3) / std::pow(central(w, 2), 1.5) * std::sqrt(n * (n - 1)) / (n - 2);
                             }), 1e-8));
    EXPECT_TRUE(close_series(rolling_kurt(y, window), brute(y, window, [](const V& w, std::size_t) {
                               const double n = static_cast<double>(w.size());
                               if (w.size() < 4) return NaN;
                               const double g2 = central(w, 4) / (central(w, 2) * central(w, 2));
                               // Excess kurtosis with the small-sample correction; g2 here is the
                               // raw ratio m4 / m2², and the 3(n - 1)² term takes out the normal
                               // baseline. It needs at least four values.
                               return ((n * n - 1) * g2 - 3 * (n - 1) * (n - 1)) / ((n - 2) * (n - 3));
                             }), 1e-8));
    EXPECT_TRUE(close_series(rolling_mad(x, window), brute(x, window, [](const V& w, std::size_t) {
                               if (w.empty()) return NaN;
                               const double m = mean_of(w);
                               double s = 0;
                               // The deviation is taken around the window mean, not the median.
                               for (double a : w) s += std::fabs(a - m);
                               return s / static_cast<double>(w.size());
                             }), 1e-12));
    // Pairs and the fit against the row position, recomputed per window.
    V corr(x.size()), cov(x.size()), slope(x.size()), resi(x.size());
    // The pair statistics count only rows where both x and y are valid; the first pass forms the
    // means and the second forms the centred products.
    for (std::size_t i = 0; i < x.size(); ++i) {
      double n = 0, sx = 0, sy = 0;
      for (std::size_t r = first_row(i, window); r <= i; ++r)
        if (!std::isnan(x[r]) && !std::isnan(y[r])) ++n, sx += x[r], sy += y[r];
      double cxy = 0, cxx = 0, cyy = 0;
      for (std::size_t r = first_row(i, window); r <= i; ++r)
        if (!std::isnan(x[r]) && !std::isnan(y[r]))
          cxy += (x[r] - sx / n) * (y[r] - sy / n), cxx += (x[r] - sx / n) * (x[r] - sx / n),
              cyy += (y[r] - sy / n) * (y[r] - sy / n);
      corr[i] = n < 2 ? NaN : cxy / std::sqrt(cxx * cyy);
      cov[i] = n < 2 ? NaN : cxy / (n - 1);
      double m = 0, st = 0, sv = 0;
      // The fit is y against the row index r, using y's valid rows only; x plays no part.
      for (std::size_t r = first_row(i, window); r <= i; ++r)
        if (!std::isnan(y[r])) ++m, st += static_cast<double>(r), sv += y[r];
      double ctv = 0, ctt = 0;
      for (std::size_t r = first_row(i, window); r <= i; ++r)
        if (!std::isnan(y[r]))
          ctv += (static_cast<double>(r) - st / m) * (y[r] - sv / m),
              ctt += (static_cast<double>(r) - st / m) * (static_cast<double>(r) - st / m);
      slope[i] = m < 2 ? NaN : ctv / ctt;
      // The residual is the current row's value minus the fitted line at i; e.g. y = 1, 3, 5 on
      // rows 0..2 gives slope 2 and 5 - (3 + 2·(2 - 1)) = 0. A NaN in the current row gives NaN.
      resi[i] = m < 2 || std::isnan(y[i]) ? NaN : y[i] - (sv / m + slope[i] * (static_cast<double>(i) - st / m));
    }
    // The tolerances differ by statistic, and correlation gets the loosest because it divides by a
    // square root of two products.
    EXPECT_TRUE(close_series(rolling_corr(x, y, window), corr, 1e-6));
    EXPECT_TRUE(close_series(rolling_cov(x, y, window), cov, 1e-9));
    EXPECT_TRUE(close_series(rolling_slope(y, window), slope, 1e-7));
    EXPECT_TRUE(close_series(rolling_resi(y, window), resi, 1e-7));
  }
}

// Near the noise floor of large, slowly moving values the variance is rebuilt from the window and
// stays accurate instead of drifting with the running state.
TEST(RollingReference, VarianceOfLargeOffsetsStaysAccurate) {
  V v = real_series(2000, 5, 0.0);
  // Values near 1e7 with spread near 1e-4 have a variance about 1e-8 against squares of about
  // 1e14. Running sums of squares would lose it to cancellation, so only a variance rebuilt from
  // the window stays within the 1e-3 relative tolerance.
  for (double& x : v) x = 1e7 + 1e-4 * x;
  const auto variance = [](const V& w, std::size_t) {
    return w.size() < 2 ? NaN : central(w, 2) * static_cast<double>(w.size()) / static_cast<double>(w.size() - 1);
  };
  for (std::int32_t window : {3, 20, 250})
    EXPECT_TRUE(close_series(rolling_var_std(v, window, false), brute(v, window, variance), 1e-3)) << window;
}

// The sorted buffer, the ranked window and (for ranks) the scan give bit-identical ranks and
// quantiles, including the sign of zero order statistics, over many chunks of the ranked window.
TEST(RollingReference, SortedBufferAndRankedWindowAgree) {
  using rolling::OrderMethod;
  // The 12000 rows and windows up to 5000 or the whole history (0) give the ranked method many
  // chunks of window to cross.
  const V v = tie_series(12000, 3, true);
  for (std::int32_t window : {1, 2, 7, 50, 700, 5000, 0}) {
    SCOPED_TRACE("window " + std::to_string(window));
    V a(v.size()), b(v.size());
    // The sorted buffer is the reference; the ranked and scan results are written into b and
    // compared against it bit for bit.
    rolling::rolling_rank_with(v, window, OrderMethod::sorted_buffer, a);
    rolling::rolling_rank_with(v, window, OrderMethod::ranked, b);
    EXPECT_TRUE(same_series(b, a));
    rolling::rolling_rank_with(v, window, OrderMethod::scan, b);
    EXPECT_TRUE(same_series(b, a));
    for (double q : {0.0, 0.3, 0.5, 1.0}) {
      rolling::rolling_quantile_with(v, window, q, OrderMethod::sorted_buffer, a);
      // Only the sorted-buffer and ranked paths are compared for quantiles.
      rolling::rolling_quantile_with(v, window, q, OrderMethod::ranked, b);
      EXPECT_TRUE(same_series(b, a)) << "q " << q;
    }
  }
}

// A fit over a window longer than the series places the rows as a window of the series' length
// would: positions near 2^31 would swamp the sums (slopes of +-inf, residuals off by far more than
// the data's noise).
TEST(RollingReference, FitOverWindowBeyondSeriesKeepsItsDigits) {
  V v(1000);
  // A linear trend plus a period-7 wobble, so the residuals and the r-squared values are not
  // trivially exact.
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.5 * static_cast<double>(i) + static_cast<double>(i % 7) * 0.1;
  // With 1000 rows, windows of INT32_MAX and 1000 both cover the whole history at every row, so
  // their results must match bit for bit.
  EXPECT_TRUE(same_series(rolling_slope(v, INT32_MAX), rolling_slope(v, 1000)));
  EXPECT_TRUE(same_series(rolling_resi(v, INT32_MAX), rolling_resi(v, 1000)));
  EXPECT_TRUE(same_series(rolling_rsquare(v, INT32_MAX), rolling_rsquare(v, 1000)));
  // The whole-history window 0 is only held to 1e-10 against the bounded window, not to identical
  // bits.
  EXPECT_TRUE(close_series(rolling_slope(v, INT32_MAX), rolling_slope(v, 0), 1e-10));
}
