/*
 * Implements the kinds that first smooth the series with a rolling mean `r`, then normalise `r`
 * against its own rolling statistics or against a library indicator computed over `r`. Library
 * functions get `r` only from its first non-NaN row, and their output is placed back at the
 * matching rows, so warm-up rows hold NaN. The per-kind helpers then turn NaN rows into 0 or skip
 * them. round_to_cents and next_position are shared helpers for rounding and for stateful position
 * signals. apply_smoothed_method dispatches on the kind and faults on the average kinds.
 */
#include "utils/ts_norm/smoothed_methods.h"

#include <cmath>
#include <limits>

#include "common/fault.h"
#include "kernels/ta/average.h"
#include "kernels/ta/bands.h"
#include "kernels/ta/momentum.h"
#include "utils/ts_norm/library_result.h"
#include "utils/ts_norm/windows.h"

namespace lirn {
namespace {

using Series = std::vector<double>;

bool any_nan(double a, double b, double c) { return std::isnan(a) || std::isnan(b) || std::isnan(c); }

Series nan_series(std::size_t n) { return Series(n, std::numeric_limits<double>::quiet_NaN()); }

// A library function run on r from its first valid row f and placed back at rows f onwards; all NaN
// when r has no valid row or is too short for the function.
template <class Run>
Series on_valid_tail(const Series& r, Run run) {
  // The leading NaN rows of `r` are skipped so that the library never sees them. A series with no
  // valid row, or one too short, becomes all NaN.
  const auto f = first_valid(r);
  if (!f) return nan_series(r.size());
  std::span<const double> tail(r.data() + *f, r.size() - *f);
  auto out = unless_too_short(run(tail));
  if (!out) return nan_series(r.size());
  return place(r.size(), *f, *out);
}

Series single_sma_norm(std::span<const double> x, std::size_t n) {
  // Compares x with the rolling mean of the rolling mean, both over n rows.
  const Series r = ts_norm_rolling_mean(x, n);
  return sign_of_difference(x, ts_norm_rolling_mean(r, n));
}

Series mid_norm(std::span<const double> x, std::size_t n) {
  const Series r = ts_norm_rolling_mean(x, n);
  const Series hi = ts_norm_rolling_max(r, n);
  const Series lo = ts_norm_rolling_min(r, n);
  Series out(x.size(), 0.0);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Example: r = 12 with an n-row high of 14 and low of 8 gives midpoint 11, so the value is the
    // sign of +1.
    if (!any_nan(r[i], hi[i], lo[i])) out[i] = sign_value(r[i] - (hi[i] + lo[i]) * 0.5);
  }
  return out;
}

// r, its mean and its sample deviation over n rows: the inputs of boll_norm and tanh_norm.
struct SmoothedBand {
  Series r, mean, sd;
  explicit SmoothedBand(std::span<const double> x, std::size_t n)
      : r(ts_norm_rolling_mean(x, n)), mean(ts_norm_rolling_mean(r, n)), sd(ts_norm_rolling_std(r, n, mean)) {}
  bool ready(std::size_t i) const { return !any_nan(r[i], mean[i], sd[i]); }
};

Series boll_norm(std::span<const double> x, std::size_t n, double k) {
  const SmoothedBand b(x, n);
  Series out(x.size(), 0.0);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!b.ready(i)) continue;
    // Example: mean 10, sd 2 and k 0.1 give an upper line of 10.2, so r = 10.3 gives +1; a value
    // inside the band gives 0.
    if (b.r[i] > b.mean[i] + b.sd[i] * k)
      out[i] = 1.0;
    else if (b.r[i] < b.mean[i] - b.sd[i] * k)
      out[i] = -1.0;
  }
  return out;
}

Series tanh_norm(std::span<const double> x, std::size_t n) {
  const SmoothedBand b(x, n);
  Series out(x.size(), 0.0);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!b.ready(i)) continue;
    // A zero sd gives ±inf, which tanh maps to ±1, or 0/0 = NaN, which is mapped to 0. The result
    // is rounded to two decimals.
    const double v = std::tanh((b.r[i] - b.mean[i]) / b.sd[i]);
    out[i] = std::isnan(v) ? 0.0 : round_to_cents(v);
  }
  return out;
}

Series boll_reverse_norm(std::span<const double> x, std::size_t n, double k) {
  const Series r = ts_norm_rolling_mean(x, n);
  Series up = nan_series(x.size()), mid = nan_series(x.size()), lo = nan_series(x.size());
  const auto f = first_valid(r);
  // Bands are computed only when the valid tail has at least n rows; otherwise all three bands
  // stay NaN.
  if (f && x.size() - *f >= n) {
    std::span<const double> tail(r.data() + *f, r.size() - *f);
    if (auto bands = unless_too_short(ta::bbands(tail, n, k, k))) {
      up = place(x.size(), *f, bands->upper);
      mid = place(x.size(), *f, bands->middle);
      lo = place(x.size(), *f, bands->lower);
    }
  }
  // The upper, lower and middle bands take the places that the fixed RSI thresholds take in
  // rsi_reverse_norm.
  return hold_positions(r, [&](std::size_t i) { return PositionLevels{up[i], lo[i], mid[i]}; });
}

Series mms_norm(std::span<const double> x, std::size_t timeperiod, std::size_t window) {
  const Series r = ts_norm_rolling_mean(x, timeperiod);
  const Series lo = ts_norm_rolling_min(r, window);
  const Series hi = ts_norm_rolling_max(r, window);
  Series out(x.size(), 0.0);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // A zero range would divide by zero, so that row stays 0.
    if (any_nan(r[i], lo[i], hi[i]) || hi[i] - lo[i] == 0.0) continue;
    // Maps r's place in [lo, hi] onto [-1, 1]. Example: lo 8, hi 12 and r 11 give 0.75 * 2 - 1 =
    // 0.5.
    const double v = (r[i] - lo[i]) / (hi[i] - lo[i]) * 2.0 - 1.0;
    // Infinite inputs leave inf - inf in the range: such a row is flat, not NaN.
    out[i] = std::isfinite(v) ? v : 0.0;
  }
  return out;
}

Series rsi_reverse_norm(std::span<const double> x, const TsNormMethod& p) {
  const Series r = ts_norm_rolling_mean(x, p.n);
  // RSI is taken over the smoothed series, with the same n as the smoothing.
  const Series rsi = on_valid_tail(r, [&](std::span<const double> tail) { return ta::rsi(tail, p.n); });
  const PositionLevels levels{p.rsi_upper, p.rsi_lower, p.rsi_exit};
  return hold_positions(rsi, [&](std::size_t) { return levels; });
}

Series rank_norm(std::span<const double> x, std::size_t n) {
  const Series r = ts_norm_rolling_mean(x, n);
  Series out(x.size(), 0.0);
  // With n < 2 the divisor n - 1 would be 0, so the result is all zeros.
  if (n < 2 || r.size() < n) return out;
  const double span_ranks = static_cast<double>(n - 1);
  std::size_t clean_from = 0;
  for (std::size_t last = 0; last < r.size(); ++last) {
    // `clean_from` is the row just after the latest NaN; a window counts only if it starts at or
    // after that row.
    if (std::isnan(r[last])) clean_from = last + 1;
    if (last + 1 < n || last + 1 - n < clean_from) continue;
    std::size_t below = 0;
    // Counts the n - 1 earlier rows in the window that lie strictly below the last one. Example: n
    // = 5 with 3 below gives (3/4 - 0.5) * 2 = 0.5.
    for (std::size_t i = last + 1 - n; i < last; ++i) below += r[i] < r[last] ? 1 : 0;
    out[last] = round_to_cents((static_cast<double>(below) / span_ranks - 0.5) * 2.0);
  }
  return out;
}

}  // namespace

double round_to_cents(double v) {
  // Infinities and NaN pass through unchanged.
  if (!std::isfinite(v)) return v;
  // nearbyint rounds ties to even in the default rounding mode, which nothing here changes.
  return std::nearbyint(v * 100.0) / 100.0;
}

// A flat position goes short above `upper` and long below `lower`. A long position returns to flat
// once v rises above `exit`, and a short one once v falls below it. Example with 70/30/50: v = 75
// from flat gives -1, and a later v = 45 gives 0.
int next_position(int position, double v, double upper, double lower, double exit) {
  switch (position) {
    case 0:
      return v > upper ? -1 : v < lower ? 1 : 0;
    case 1:
      return v > exit ? 0 : 1;
    // Any position other than 0 or 1 is treated as short.
    default:
      return v < exit ? 0 : -1;
  }
}

Series apply_smoothed_method(const TsNormMethod& p, std::span<const double> x) {
  switch (p.kind) {
    case TsNormKind::SingleSmaNorm:
      return single_sma_norm(x, p.n);
    case TsNormKind::SingleEmaNorm: {
      const Series r = ts_norm_rolling_mean(x, p.n);
      const double k = ta::ema_factor(p.n);
      // The EMA runs over the valid tail of r with the factor from ta::ema_factor(n), and x is
      // compared with it row by row.
      return sign_of_difference(x, on_valid_tail(r, [&](std::span<const double> t) { return ta::ema(t, p.n, k); }));
    }
    case TsNormKind::SingleWmaNorm: {
      const Series r = ts_norm_rolling_mean(x, p.n);
      return sign_of_difference(x, on_valid_tail(r, [&](std::span<const double> t) { return ta::wma(t, p.n); }));
    }
    case TsNormKind::MidNorm:
      return mid_norm(x, p.n);
    case TsNormKind::BollNorm:
      return boll_norm(x, p.n, p.k);
    case TsNormKind::BollReverseNorm:
      return boll_reverse_norm(x, p.n, p.k);
    case TsNormKind::MmsNorm:
      return mms_norm(x, p.timeperiod, p.window);
    case TsNormKind::RsiReverseNorm:
      return rsi_reverse_norm(x, p);
    case TsNormKind::TanhNorm:
      return tanh_norm(x, p.n);
    case TsNormKind::RankNorm:
      return rank_norm(x, p.n);
    default:
      fault("apply_smoothed_method called with a moving-average kind");
  }
}

}  // namespace lirn
