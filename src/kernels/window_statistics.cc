/*
 * Computes rolling window statistics over double series, each kernel returning one value per row,
 * with NaN where its rule leaves a row unfilled. VWAP, z-score and gap combine the shared rolling
 * sum, variance and extreme kernels, and VWAP and gap then blank the warm-up rows. Bias and
 * quantile difference keep their own running state as rows enter and leave. Mean over deviation,
 * R² and autocorrelation recompute every full window from its slice, after screening it with
 * spread_sum.
 */
#include "kernels/window_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "common/fault.h"
#include "kernels/correlation_bound.h"
#include "kernels/rolling_extreme.h"
#include "kernels/rolling_sum_mean.h"
#include "kernels/rolling_var_std.h"
#include "kernels/rolling_window.h"

namespace lirn {

namespace {

using rolling::kNaN;

// Sets the first w - 1 rows to NaN (none for w of 0 or 1).
void blank_warm_up(std::vector<double>& out, std::int32_t w) {
  if (w < 2) return;
  // The min stops an output shorter than the warm-up from being filled past its end: w = 10 over 4
  // rows blanks all 4.
  const std::size_t k = std::min(static_cast<std::size_t>(w - 1), out.size());
  std::fill_n(out.begin(), k, kNaN);
}

// The sum of a window in row order, or NaN when the window holds NaN or all its values are equal:
// the statistics over it divide by its spread.
double spread_sum(std::span<const double> v) {
  double sum = 0.0;
  bool varies = false;
  for (double e : v) {
    if (std::isnan(e)) return kNaN;
    varies |= e != v.front();
    sum += e;
  }
  return varies ? sum : kNaN;
}

// Number of full windows' first row: rows i >= w - 1 exist when n >= w.
bool has_full_rows(std::size_t n, std::int32_t w) { return w >= 1 && n >= static_cast<std::size_t>(w); }

}  // namespace

std::vector<double> window_vwap(std::span<const double> price, std::span<const double> vol, std::int32_t w) {
  const std::size_t n = std::min(price.size(), vol.size());
  std::vector<double> pv(n), v(n);
  for (std::size_t i = 0; i < n; ++i) {
    // A NaN price or volume makes the product NaN, and the next line gives the volume NaN for a
    // NaN price, so such a row is left out of both sums alike.
    pv[i] = price[i] * vol[i];
    v[i] = std::isnan(price[i]) ? kNaN : vol[i];
  }
  if (w == 1) {
    // One row's sums are its own values, free of what rows before it left in a running sum.
    for (std::size_t i = 0; i < n; ++i) pv[i] = v[i] != 0.0 && !std::isnan(pv[i]) ? pv[i] / v[i] : kNaN;
    return pv;
  }
  // This must run before the next call, which reuses pv as its output and overwrites the products.
  std::vector<double> s_pv = rolling_sum_mean(pv, w, false);
  rolling_sum_mean(v, w, false, pv);  // pv now holds the volume sums
  // Whether a window holds volume is told by its count of valid non-zero volumes: a sum that has seen
  // volumes come and go keeps their rounding residue where it should be 0.
  const std::size_t span = rolling::span_of_window(w, n);
  std::size_t traded = 0;
  const auto trades = [&](std::size_t i) { return v[i] != 0.0 && !std::isnan(v[i]); };
  for (std::size_t i = 0; i < n; ++i) {
    // With a span of 3, volumes 5, 0, 0, 0 count 1, 1, 1, 0, so row 3 is NaN even when the volume
    // sum still holds a tiny residue of the 5.
    traded += trades(i);
    if (i >= span) traded -= trades(i - span);
    const double s_v = pv[i];
    s_pv[i] = (traded == 0 || s_v == 0.0 || std::isnan(s_v) || std::isnan(s_pv[i])) ? kNaN : s_pv[i] / s_v;
  }
  blank_warm_up(s_pv, w);
  return s_pv;
}

std::vector<double> window_zscore(std::span<const double> x, std::int32_t w) {
  std::vector<double> out = rolling_sum_mean(x, w, true);
  const std::vector<double> var = rolling_var_ddof(x, w, 1);
  for (std::size_t i = 0; i < x.size(); ++i) {
    // A slightly negative variance from rounding is taken as 0, which then gives NaN through the
    // zero-deviation test rather than a square root of a negative.
    const double s = std::isnan(var[i]) ? kNaN : (var[i] < 0.0 ? 0.0 : std::sqrt(var[i]));
    const double m = out[i];
    out[i] = (std::isnan(x[i]) || std::isnan(m) || std::isnan(s) || s == 0.0) ? kNaN : (x[i] - m) / s;
  }
  return out;
}

std::vector<double> window_gap(std::span<const double> x, std::int32_t w) {
  std::vector<double> out = rolling_max_min(x, w, true);
  const std::vector<double> lo = rolling_max_min(x, w, false);
  // out holds the maxima, and a NaN minimum marks a window with no valid value.
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = std::isnan(lo[i]) ? kNaN : out[i] - lo[i];
  blank_warm_up(out, w);
  return out;
}

std::vector<double> window_bias(std::span<const double> x, std::int32_t w) {
  const std::size_t n = x.size();
  std::vector<double> out(n, kNaN);
  if (w == 0) return out;
  const std::size_t uw = static_cast<std::size_t>(w);
  const double dw = static_cast<double>(w);
  double sum = 0.0;
  std::size_t nans = 0;
  rolling::InfinityTally inf;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = x[i];
    if (std::isnan(v)) {
      ++nans;
    } else if (!inf.enter(v)) {
      sum += v;
    }
    if (i >= uw) {
      const double old = x[i - uw];
      if (std::isnan(old)) {
        --nans;
      } else if (!inf.leave(old)) {
        sum -= old;
      }
    }
    // Past this test the window is full and free of NaN and infinity, so v itself is finite.
    if (i + 1 < uw || nans != 0 || inf.any()) continue;
    const double mean = sum / dw;
    // A zero mean leaves the row NaN instead of dividing by it.
    if (mean != 0.0) out[i] = (v - mean) / mean;
  }
  return out;
}

std::vector<double> window_mean_over_std(std::span<const double> x, std::int32_t w) {
  const std::size_t n = x.size();
  std::vector<double> out(n, kNaN);
  if (w < 2 || !has_full_rows(n, w)) return out;
  const std::size_t uw = static_cast<std::size_t>(w);
  const double dw = static_cast<double>(w);
  // Each full window is summed afresh at w steps per row, so no rounding carries from one window
  // to the next.
  for (std::size_t i = uw - 1; i < n; ++i) {
    const std::span<const double> win = x.subspan(i + 1 - uw, uw);
    const double sum = spread_sum(win);
    if (std::isnan(sum)) continue;
    const double mean = sum / dw;
    double ss = 0.0;
    for (double e : win) ss += (e - mean) * (e - mean);
    const double var = ss / (dw - 1.0);
    // spread_sum has ruled out equal values, but the squared deviations can still sum to 0 when
    // they underflow.
    if (var == 0.0 || std::isnan(var)) continue;
    out[i] = mean / std::sqrt(var);
  }
  return out;
}

std::vector<double> window_xy_rsquare(std::span<const double> x, std::span<const double> y, std::int32_t w) {
  const std::size_t n = x.size();
  std::vector<double> out(n, kNaN);
  // Returning first means a short y faults only when some full window exists to read it.
  if (!has_full_rows(n, w)) return out;
  // The first read of y past its end is the fault; the windows are read in row order.
  if (y.size() < n) index_fault(y.size(), y.size());
  // This test comes after the length fault, so w = 1 still faults on a short y even though its
  // rows stay NaN.
  if (w < 2) return out;
  const std::size_t uw = static_cast<std::size_t>(w);
  const double dw = static_cast<double>(w);
  for (std::size_t i = uw - 1; i < n; ++i) {
    const std::span<const double> wx = x.subspan(i + 1 - uw, uw);
    const std::span<const double> wy = y.subspan(i + 1 - uw, uw);
    const double sx = spread_sum(wx);
    if (std::isnan(sx)) continue;
    const double sy = spread_sum(wy);
    if (std::isnan(sy)) continue;
    const double mx = sx / dw, my = sy / dw;
    double sxx = 0.0, syy = 0.0, sxy = 0.0;
    for (std::size_t k = 0; k < uw; ++k) {
      const double dx = wx[k] - mx, dy = wy[k] - my;
      sxx = std::fma(dx, dx, sxx);
      syy = std::fma(dy, dy, syy);
      sxy = std::fma(dx, dy, sxy);
    }
    // The negated comparisons also reject NaN sums.
    if (!(sxx > 0.0) || !(syy > 0.0)) continue;
    const double r = bound_correlation(sxy / std::sqrt(sxx * syy));
    // A non-finite correlation leaves the row NaN.
    if (std::isfinite(r)) out[i] = r * r;
  }
  return out;
}

std::vector<double> window_autocorr(std::span<const double> x, std::int32_t w) {
  const std::size_t n = x.size();
  std::vector<double> out(n, kNaN);
  if (w < 3 || !has_full_rows(n, w)) return out;
  const std::size_t uw = static_cast<std::size_t>(w);
  const double dp = static_cast<double>(w - 1);
  for (std::size_t i = uw - 1; i < n; ++i) {
    // lag is the window's first w - 1 rows and cur its last w - 1. For w = 4 at row 5, lag is rows
    // 2 to 4 and cur is rows 3 to 5, which pairs each row with the one before it.
    const std::span<const double> lag = x.subspan(i + 1 - uw, uw - 1);
    const std::span<const double> cur = x.subspan(i + 2 - uw, uw - 1);
    const double sl_sum = spread_sum(lag);
    if (std::isnan(sl_sum)) continue;
    const double sc_sum = spread_sum(cur);
    if (std::isnan(sc_sum)) continue;
    const double ml = sl_sum / dp, mc = sc_sum / dp;
    double cross = 0.0, sl = 0.0, sc = 0.0;
    for (std::size_t k = 0; k + 1 < uw; ++k) {
      const double a = lag[k] - ml, b = cur[k] - mc;
      cross += b * a;
      sl += a * a;
      sc += b * b;
    }
    if (!(sl > 0.0) || !(sc > 0.0)) continue;
    out[i] = bound_correlation(cross / std::sqrt(sc * sl));
  }
  return out;
}

std::vector<double> window_quantile_diff(std::span<const double> x, std::int32_t w, double q) {
  const std::size_t n = x.size();
  std::vector<double> out(n, kNaN);
  if (w == 0) return out;
  const std::size_t uw = static_cast<std::size_t>(w);
  std::vector<double> sorted;
  sorted.reserve(std::min(uw, n));
  std::size_t nans = 0;
  double prev = kNaN;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = x[i];
    if (std::isnan(v)) {
      ++nans;
    } else {
      // The sorted multiset holds the window's non-NaN values. The entering value is inserted
      // before the leaving one is erased, and the erase removes just one equal copy of a
      // duplicate.
      sorted.insert(std::lower_bound(sorted.begin(), sorted.end(), v), v);
    }
    if (i >= uw) {
      const double old = x[i - uw];
      if (std::isnan(old)) {
        --nans;
      } else {
        auto it = std::lower_bound(sorted.begin(), sorted.end(), old);
        if (it != sorted.end() && *it == old) sorted.erase(it);
      }
    }
    double cur = kNaN;
    // A full window with no NaN means sorted holds exactly w values.
    if (i + 1 >= uw && nans == 0 && !sorted.empty()) {
      const std::size_t m = sorted.size();
      if (m == 1) {
        cur = sorted[0];
      } else {
        // With m = 5 and q = 0.3, h = 1.2, so cur = sorted[1] + 0.2 * (sorted[2] - sorted[1]); q =
        // 1 gives h = 4 and lo == hi, which is the maximum.
        const double h = static_cast<double>(m - 1) * q;
        const double lo = std::floor(h), hi = std::ceil(h);
        const double b_lo = sorted[static_cast<std::size_t>(lo)];
        cur = lo == hi ? b_lo : (sorted[static_cast<std::size_t>(hi)] - b_lo) * (h - lo) + b_lo;
      }
    }
    // Row 0 stays NaN, and a NaN quantile on either row makes the difference NaN, so the row after
    // a NaN quantile is NaN too.
    if (i > 0) out[i] = cur - prev;
    prev = cur;
  }
  return out;
}

}  // namespace lirn
