/*
 * Implements the kinds that compare a series with a library moving average, slope or linear fit,
 * giving one value per row. Each helper takes the library result through unless_too_short, so a
 * series too short for the library produces all zeros instead of an error. Only triple_sma returns
 * an error, SeriesTooShort, and it checks for that explicitly. apply_average_method dispatches on
 * the kind and faults on the kinds handled by the smoothed family.
 */
#include "utils/ts_norm/average_methods.h"

#include <cmath>

#include "common/fault.h"
#include "kernels/ta/adaptive.h"
#include "kernels/ta/average.h"
#include "kernels/ta/statistic.h"
#include "utils/ts_norm/library_result.h"
#include "utils/ts_norm/windows.h"

namespace lirn {
namespace {

using Series = std::vector<double>;

// sign(x - average), or zeros when the series is too short for the average.
Series sign_against(std::span<const double> x, ta::TaResult<Series>&& average) {
  // When the series is too short, the result is a zero series of the input's length rather than an
  // error.
  auto avg = unless_too_short(std::move(average));
  if (!avg) return Series(x.size(), 0.0);
  return sign_of_difference(x, *avg);
}

Series linear_slope_sign(std::span<const double> x, std::size_t n) {
  auto slope = unless_too_short(ta::linearreg_slope(x, n));
  Series out(x.size(), 0.0);
  if (slope) {
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = sign_value((*slope)[i]);
  }
  return out;
}

Series double_sma(std::span<const double> x, std::size_t n, std::size_t m) {
  auto fast = unless_too_short(ta::sma(x, n));
  auto slow = unless_too_short(ta::sma(x, m));
  // Both averages are needed; if either one is too short for its period, every row is 0.
  if (!fast || !slow) return Series(x.size(), 0.0);
  return sign_of_difference(*fast, *slow);
}

UtilsResult<Series> triple_sma(std::span<const double> x, const TsNormMethod& p) {
  // The length must exceed m3. With m3 = 20, a 20-row series is an error and a 21-row series runs.
  if (x.size() <= p.m3) return fail(UtilsError::series_too_short(x.size(), p.m3));
  Series out(x.size(), 0.0);
  // `s` is the m1-row SMA of x; a, b and c are its rolling means over m1, m2 and m3 rows.
  auto s = unless_too_short(ta::sma(x, p.m1));
  if (!s) return out;
  const Series a = ts_norm_rolling_mean(*s, p.m1);
  const Series b = ts_norm_rolling_mean(*s, p.m2);
  const Series c = ts_norm_rolling_mean(*s, p.m3);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double si = (*s)[i];
    // Warm-up rows, where any of the four series is still NaN, stay at 0.
    if (std::isnan(si) || std::isnan(a[i]) || std::isnan(b[i]) || std::isnan(c[i])) continue;
    // A row gets +1 or -1 only when both comparisons agree; mixed comparisons leave 0.
    if (a[i] > b[i] && si > c[i])
      out[i] = 1.0;
    else if (a[i] < b[i] && si < c[i])
      out[i] = -1.0;
  }
  return out;
}

// The window's coefficient of determination, signed by the direction of its linear fit.
Series linear_r2(std::span<const double> x, std::size_t n) {
  Series out(x.size(), 0.0);
  auto slope = unless_too_short(ta::linearreg_slope(x, n));
  if (!slope) return out;
  Series t(x.size());
  // The row index 0, 1, 2, ... acts as the time regressor, so the windowed correlation with it is
  // the r of the linear fit.
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<double>(i);
  auto c = unless_too_short(ta::correl(x, t, n));
  if (!c) return out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double b = (*slope)[i], r = (*c)[i];
    if (std::isnan(b) || std::isnan(r)) continue;
    // Example: slope 0.3 and r 0.8 give 0.64; slope -0.3 gives -0.64; a slope of exactly 0 gives
    // 0.
    out[i] = b > 0.0 ? r * r : b < 0.0 ? -(r * r) : 0.0;
  }
  return out;
}

}  // namespace

UtilsResult<Series> apply_average_method(const TsNormMethod& p, std::span<const double> x) {
  switch (p.kind) {
    case TsNormKind::Sma:
      return sign_against(x, ta::sma(x, p.n));
    case TsNormKind::Ema:
      // The EMA receives its smoothing factor from ta::ema_factor(n).
      return sign_against(x, ta::ema(x, p.n, ta::ema_factor(p.n)));
    case TsNormKind::Wma:
      return sign_against(x, ta::wma(x, p.n));
    case TsNormKind::Dema:
      return sign_against(x, ta::dema(x, p.n));
    case TsNormKind::Tema:
      return sign_against(x, ta::tema(x, p.n));
    case TsNormKind::Trima:
      return sign_against(x, ta::trima(x, p.n));
    case TsNormKind::Kama:
      return sign_against(x, ta::kama(x, p.n));
    case TsNormKind::Mama: {
      // Only the mama line of the MAMA output is compared with x.
      auto lines = unless_too_short(ta::mama(x, p.fastlimit, p.slowlimit));
      if (!lines) return Series(x.size(), 0.0);
      return sign_of_difference(x, lines->mama);
    }
    case TsNormKind::T3:
      return sign_against(x, ta::t3(x, p.n, p.vfactor));
    case TsNormKind::LinearSlope:
      return linear_slope_sign(x, p.n);
    case TsNormKind::DoubleSma:
      return double_sma(x, p.n, p.m);
    case TsNormKind::TripleSma:
      return triple_sma(x, p);
    case TsNormKind::LinearR2Norm:
      return linear_r2(x, p.n);
    default:
      // Kinds routed to apply_smoothed_method never reach this function; reaching this line is an
      // internal fault.
      fault("apply_average_method called with a smoothed-series kind");
  }
}

}  // namespace lirn
