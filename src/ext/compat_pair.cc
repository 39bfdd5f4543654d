/*
 * Builds the records of ten stateless operators: rolling pair statistics and regressions over two
 * series, row-wise maximum and minimum, and element-wise power, log1p, floor and square root.
 * pair_op adapts a two-series kernel into an operator by reading x, y and a window. extreme_of,
 * cs_pow and map_op loop over the rows themselves. compat_pair_records exposes the constant table,
 * which compat_registrations appends after the rolling and sequence tables.
 */
#include "ext/compat_pair.h"

#include <cmath>
#include <optional>

#include "ext/conventions.h"
#include "kernels/rolling.h"
#include "kernels/rolling_compensated_cov.h"
#include "kernels/rolling_pair_regression.h"

namespace lirn {

namespace {

using PairKernel = std::vector<double> (*)(std::span<const double>, std::span<const double>, std::int32_t);

// x at position 0, y at position 1, the window at position 2 (Default when omitted, unless negative
// meaning required).
template <PairKernel Kernel, std::int32_t Default>
Result<Value> pair_op(const OperatorContext&, OperatorArgs args) {
  const Series x = args.series(0);
  const Series y = args.series(1);
  // A negative Default makes the window a required argument: TSCovariance and both regressions
  // need one, while TSCorr falls back to 5.
  const auto window = Default < 0 ? args.window(2) : args.window_or(2, Default);
  // A missing or invalid window returns that error before the kernel runs.
  if (!window) return fail(window.error());
  return number_result(Kernel(x.values(), y.values(), *window));
}

std::vector<double> corr_of(std::span<const double> x, std::span<const double> y, std::int32_t w) {
  return rolling_corr(x, y, w);
}

// y as the row counter of TSSequence makes the regressor 1..L in every window, L the counter's length;
// the window argument is then read but not used.
template <bool Residual>
std::vector<double> regression_of(std::span<const double> x, std::span<const double> y, std::int32_t w) {
  const std::optional<std::size_t> counter = counter_length(y);
  const Regressor reg{y, counter.has_value()};
  // Without a counter, the window becomes the length, and a negative window becomes 0. With a
  // counter, the counter's length replaces the window.
  const std::size_t length = counter ? *counter : static_cast<std::size_t>(w < 0 ? 0 : w);
  return Residual ? rolling_regression_residual(x, reg, length) : rolling_regression_slope(x, reg, length);
}

// The larger (Max) or smaller of x, y and the optional z per row over x's length; NaN when any is
// NaN. y and z are read only where the values before them are valid.
template <bool Max>
Result<Value> extreme_of(const OperatorContext&, OperatorArgs args) {
  const Series x = args.series(0);
  const Series y = args.series(1);
  std::optional<Series> z;
  if (args.has(2)) z.emplace(args.at(2));
  // The output has x's length. Every skipped row keeps the NaN from nan_column.
  std::vector<double> out = nan_column(x.size());
  // better(a, b) is true when b should replace a. For example, in Max mode, better(3, 5) is true.
  const auto better = [](double a, double b) { return Max ? b > a : b < a; };
  for (std::size_t i = 0; i < out.size(); ++i) {
    double best = x[i];
    if (std::isnan(best)) continue;
    const double b = y.at(i);
    if (std::isnan(b)) continue;
    if (better(best, b)) best = b;
    if (z) {
      const double c = z->at(i);
      // A NaN z leaves the row NaN even when x and y are valid.
      if (std::isnan(c)) continue;
      if (better(best, c)) best = c;
    }
    out[i] = best;
  }
  return number_result(std::move(out));
}

Result<Value> cs_pow(const OperatorContext&, OperatorArgs args) {
  const Series x = args.series(0);
  // The exponent is read once and applies to every row.
  const auto exponent = args.scalar(1);
  if (!exponent) return fail(exponent.error());
  std::vector<double> out(x.size());
  // NaN inputs pass through unchanged. Otherwise std::pow decides, so a negative base with a
  // fractional exponent yields NaN.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::isnan(x[i]) ? x[i] : std::pow(x[i], *exponent);
  return number_result(std::move(out));
}

template <double (*F)(double)>
Result<Value> map_op(const OperatorContext&, OperatorArgs args) {
  const Series x = args.series(0);
  std::vector<double> out(x.size());
  // F runs on every row, NaN included, so each F decides how NaN is handled.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = F(x[i]);
  return number_result(std::move(out));
}

// Inputs at or below -1 give NaN, so x = -1 gives NaN rather than log(0).
double log1p_of(double x) { return std::isnan(x) || x <= -1.0 ? kNaN : std::log(x + 1.0); }
double floor_of(double x) { return std::floor(x); }
double sqrt_of(double x) { return std::sqrt(x); }

// Each entry pairs an operator function, whose template arguments pick the kernel and any window
// default, with its name, two labels and help text.
constexpr OperatorRegistration kRecords[] = {
    stateless<pair_op<rolling_compensated_cov, -1>>("TSCovariance", "pair", "statistic",
                                                    "TSCovariance($x, $y, window): 协方差(Kahan 补偿)"),
    stateless<pair_op<corr_of, 5>>("TSCorr", "pair", "statistic", "TSCorr($x, $y, window): 滚动相关系数(Kahan 补偿)"),
    stateless<pair_op<regression_of<false>, -1>>("TSRegBeta", "pair", "statistic",
                                                 "TSRegBeta($x, $y, window): 回归斜率 β=cov(x,y)/var(y)"),
    stateless<pair_op<regression_of<true>, -1>>("TSRegResi", "pair", "statistic",
                                                "TSRegResi($x, $y, window): 回归残差 x-(α+β·y)"),
    stateless<extreme_of<true>>("CSMaxN", "cs", "cross_section", "CSMaxN($x, $y): 取二者之大"),
    stateless<extreme_of<false>>("CSMinN", "cs", "cross_section", "CSMinN($x, $y): 取二者之小"),
    stateless<cs_pow>("CSPow", "cs", "cross_section", "CSPow($x, n): 幂运算 x^n"),
    stateless<map_op<log1p_of>>("CSLog1P", "cs", "cross_section", "CSLog1P($x): ln(1+x)"),
    stateless<map_op<floor_of>>("CSFloor", "cs", "cross_section", "CSFloor($x): 向下取整"),
    stateless<map_op<sqrt_of>>("CSSqrt", "cs", "cross_section", "CSSqrt($x): 平方根"),
};

}  // namespace

// The span views the constant table, so it stays valid for the whole program.
std::span<const OperatorRegistration> compat_pair_records() { return kRecords; }

}  // namespace lirn
