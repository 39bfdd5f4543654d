/*
 * Turns price-like series into one-step returns, efficiency ratios, trend-signed return sums,
 * in-window rank differences and two smoothed series. Each function is independent and returns a
 * fresh vector of x's length, NaN-filled by default except ultimate_smooth, which starts as a copy
 * of x. Window functions recompute their window per row, except trend_return, which keeps a
 * running sum in a ring. window_ranks serves only rank_compare and scans one window of both series
 * together.
 */
#include "kernels/returns_ranks_smoothers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "common/fault.h"
#include "kernels/rolling_window.h"

namespace lirn {

namespace {

using rolling::kNaN;

// 1-based ranks of x[i] among the window's x and of y[i] among the window's y, ties sharing the average
// place (0.5 for an empty window); false when the window holds NaN in either.
bool window_ranks(std::span<const double> wx, std::span<const double> wy, double xi, double yi, double& rx,
                  double& ry) {
  // The rank is the average of the places the equal values occupy. For window {1, 2, 2} and xi =
  // 2: bx = 1, ex = 2, so rx = 1 + 3 * 0.5 = 2.5, the mean of places 2 and 3.
  std::size_t bx = 0, ex = 0, by = 0, ey = 0;
  for (std::size_t k = 0; k < wx.size(); ++k) {
    const double a = wx[k], b = wy[k];
    if (std::isnan(a) || std::isnan(b)) return false;
    bx += a < xi;
    ex += a == xi;
    by += b < yi;
    ey += b == yi;
  }
  rx = static_cast<double>(bx) + static_cast<double>(ex + 1) * 0.5;
  ry = static_cast<double>(by) + static_cast<double>(ey + 1) * 0.5;
  return true;
}

}  // namespace

std::vector<double> log_return(std::span<const double> x) {
  std::vector<double> out(x.size(), kNaN);
  for (std::size_t i = 1; i < x.size(); ++i) {
    // NaN and non-positive values fail the comparison, so the log only ever sees a positive ratio.
    if (x[i] > 0.0 && x[i - 1] > 0.0) out[i] = std::log(x[i] / x[i - 1]);
  }
  return out;
}

std::vector<double> pct_sigmoid(std::span<const double> x) {
  std::vector<double> out(x.size(), kNaN);
  for (std::size_t i = 1; i < x.size(); ++i) {
    const double prev = x[i - 1];
    if (prev == 0.0 || std::isnan(prev) || std::isnan(x[i])) continue;
    const double d = x[i] - prev;
    // The logistic of the relative change, 0.5 for no move. For prev 100 and x 110: exp(-0.1) + 1
    // is about 1.905, giving about 0.525.
    out[i] = 1.0 / (std::exp(-d / prev) + 1.0);
  }
  return out;
}

std::vector<double> signal_to_noise(std::span<const double> x, std::int32_t w) {
  const std::size_t n = x.size();
  std::vector<double> out(n, kNaN);
  if (w == 0) return out;
  const std::size_t uw = static_cast<std::size_t>(w);
  for (std::size_t j = uw; j < n; ++j) {
    const double num = x[j] - x[j - uw];
    if (std::isnan(num)) continue;
    double den = 0.0;
    bool valid = true;
    // Sums the w absolute steps ending at row j. For x = 1, 2, 1, 3 and w = 3 at j = 3: num = 2,
    // den = 1 + 1 + 2 = 4, result 0.5.
    for (std::size_t k = j + 1 - uw; k <= j; ++k) {
      const double a = std::fabs(x[k] - x[k - 1]);
      if (std::isnan(a)) {
        valid = false;
        break;
      }
      den += a;
    }
    // A zero path means every step was zero, so the row stays NaN instead of dividing 0 by 0.
    if (valid && den != 0.0) out[j] = num / den;
  }
  return out;
}

std::vector<double> trend_return(std::span<const double> x, std::int32_t w) {
  const std::size_t n = x.size();
  std::vector<double> out(n, kNaN);
  const std::size_t uw = static_cast<std::size_t>(w);
  const double dw = static_cast<double>(w);
  // p[k] = r[k] * s[k - 1], kept in a ring of the last w values for the running sum.
  std::vector<double> ring(std::min(uw, n) + 1, kNaN);
  double sum = 0.0;
  std::size_t nans = 0;
  rolling::InfinityTally inf;
  double side_prev = -1.0;  // s[k - 1]
  auto enter = [&](double p) {
    if (std::isnan(p)) {
      ++nans;
    } else if (!inf.enter(p)) {
      sum += p;
    }
  };
  auto leave = [&](double p) {
    if (std::isnan(p)) {
      --nans;
    } else if (!inf.leave(p)) {
      sum -= p;
    }
  };
  for (std::size_t k = 0; k < n; ++k) {
    // side_prev still holds row k - 1's side here, because it is only updated below; reordering
    // would sign each return by its own row.
    const double p = k == 0 ? kNaN : ((x[k] - x[k - 1]) / x[k - 1]) * side_prev;
    // The side of row k: above its moving average or not (NaN compares false).
    double ma = kNaN;
    // Before the first full window the average stays NaN, so those rows count as below it (-1).
    if (w > 0 && k + 1 >= uw) {
      double s = 0.0;
      for (std::size_t j = k + 1 - uw; j <= k; ++j) s += x[j];
      ma = s / dw;
    }
    side_prev = x[k] > ma ? 1.0 : -1.0;

    if (w == 0) {
      out[k] = 0.0;
      continue;
    }
    enter(p);
    const std::size_t slot = k % ring.size();
    // The leaving value is the one entered w rows earlier, read from the ring before this row's
    // value is stored.
    if (k >= uw) leave(ring[(k - uw) % ring.size()]);
    ring[slot] = p;
    // Row 0's return is NaN, so the first window without NaN is rows 1 to w and the first output
    // is row w. While an infinity is in the window, the tally's sum replaces the finite one.
    if (k + 1 >= uw && nans == 0) out[k] = inf.any() ? inf.sum() : sum;
  }
  return out;
}

std::vector<double> rank_compare(std::span<const double> x, std::span<const double> y, std::int32_t w, bool ratio) {
  const std::size_t n = x.size();
  std::vector<double> out(n, kNaN);
  const std::size_t uw = static_cast<std::size_t>(w);
  for (std::size_t i = 0; i < n; ++i) {
    if (i >= y.size()) index_fault(y.size(), i);
    // Rows before the first full window are skipped, so the subspans below always start at or
    // after row 0.
    if (std::isnan(x[i]) || std::isnan(y[i]) || i + 1 < uw) continue;
    const std::span<const double> wx = x.subspan(i + 1 - uw, uw);
    const std::span<const double> wy = y.subspan(i + 1 - uw, uw);
    double rx = 0.0, ry = 0.0;
    if (!window_ranks(wx, wy, x[i], y[i], rx, ry)) continue;
    out[i] = ratio ? rx / ry : rx - ry;
  }
  return out;
}

std::vector<double> ultimate_smooth(std::span<const double> x, double period) {
  const std::size_t n = x.size();
  std::vector<double> out(x.begin(), x.end());
  // An unusable period becomes 0, so the divisions below make f NaN and every filtered row from
  // row 4 on NaN.
  if (!(period > 0.0) || !std::isfinite(period)) period = 0.0;
  const double f = std::cos(254.51999999999998 / period);
  const double g = std::exp(-4.442212012175967 / period);
  const double c2 = (g + g) * f;
  const double c3 = (-g) * g;
  const double c1 = ((c2 + 1.0) - c3) * 0.25;
  const double k0 = 1.0 - c1, k1 = (c1 + c1) - c2, k2 = c1 + c3;
  // Each row reads the two previous outputs, so rows 0 to 3 keep x as the recursion's seeds.
  for (std::size_t i = 4; i < n; ++i) {
    out[i] = ((out[i - 1] * c2 + ((x[i] * k0 + x[i - 1] * k1) - x[i - 2] * k2)) + out[i - 2] * c3);
  }
  return out;
}

std::vector<double> gaussian_smooth(std::span<const double> x, std::int32_t n) {
  const std::size_t rows = x.size();
  std::vector<double> out(rows, kNaN);
  // With d = 2 sigma^2, n = 6 gives sigma = 1, d = 2 and weight[1] = exp(-0.5), about 0.607.
  const double sigma = static_cast<double>(n) / 6.0;
  const double d = (sigma + sigma) * sigma;
  // Weight of the value k rows back, for every distance a window can reach.
  const std::size_t reach = std::min(static_cast<std::size_t>(n), rows);
  std::vector<double> weight(reach);
  for (std::size_t k = 0; k < reach; ++k) {
    const double dk = static_cast<double>(k);
    weight[k] = std::exp(((-dk) * dk) / d);
  }
  for (std::size_t i = 0; i < rows; ++i) {
    // Early rows use fewer values, and dividing by the weights actually used keeps the result an
    // average.
    const std::size_t m = std::min(reach, i + 1);
    double sum = 0.0, total = 0.0;
    for (std::size_t j = i + 1 - m; j <= i; ++j) {
      const double v = x[j];
      if (!std::isfinite(v)) continue;
      const double wk = weight[i - j];
      sum += v * wk;
      total += wk;
    }
    if (total > 0.0) out[i] = sum / total;
  }
  return out;
}

}  // namespace lirn
