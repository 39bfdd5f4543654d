// Statistic operators: the linear-regression outputs, TSCorrel and TSBeta.
#include <array>
#include <cmath>

#include "ext/registration_order.h"
#include "ext/talib_bar_operator.h"
#include "ext/talib_conventions.h"
#include "kernels/ta/beta.h"
#include "kernels/ta/statistic.h"

namespace lirn {

namespace {

// Chooses which line regression derives from the fitted slope and intercept. Because it is a
// template argument, each operator's switch resolves to one branch.
enum class FitOutput { Intercept, Forecast, Fitted, Slope, Angle };

// 180 / pi as a 64-bit float.
constexpr double kDegreesPerRadian = 57.29577951308232;

// With slope b = 0.5, intercept 10 and period 14: Forecast is 0.5 * 14 + 10 = 17, Fitted is 0.5 *
// 13 + 10 = 16.5, and Angle is atan(0.5) in degrees, about 26.57.
template <FitOutput Out>
Result<Value> regression(std::string_view function, OperatorArgs args) {
  const Series x = args.series(0);
  const std::uint64_t period = ta_int_param(args, 1, 14);
  auto fit = ta::linearreg(x.values(), period);
  // A refused fit becomes a "TALib {function} error" for this operator.
  if (!fit) return fail(talib_error(function, fit.error()));
  const double p = static_cast<double>(period);
  // The slope vector is reused as the output buffer. b is read before column[t] is overwritten, so
  // every output still sees the original slope.
  ta::Series column = std::move(fit->slope);
  const ta::Series& intercept = fit->intercept;
  for (std::size_t t = 0; t < column.size(); ++t) {
    const double b = column[t];
    switch (Out) {
      case FitOutput::Intercept: column[t] = intercept[t]; break;
      case FitOutput::Forecast: column[t] = b * p + intercept[t]; break;
      case FitOutput::Fitted: column[t] = b * (p - 1.0) + intercept[t]; break;
      case FitOutput::Slope: break;
      case FitOutput::Angle: column[t] = std::atan(b) * kDegreesPerRadian; break;
    }
  }
  // The fit is shorter than the input by its lookback, so it is front-padded with NaN to the
  // length of x.
  return number_result(pad_front_nan(std::move(column), x.size()));
}

Result<Value> linreg_int_op(const OperatorContext&, OperatorArgs args) {
  return regression<FitOutput::Intercept>("LINEARREG_INTERCEPT", args);
}
Result<Value> tsf_op(const OperatorContext&, OperatorArgs args) { return regression<FitOutput::Forecast>("TSF", args); }
Result<Value> linreg_op(const OperatorContext&, OperatorArgs args) {
  return regression<FitOutput::Fitted>("LINEARREG", args);
}
Result<Value> linreg_slope_op(const OperatorContext&, OperatorArgs args) {
  return regression<FitOutput::Slope>("LINEARREG_SLOPE", args);
}
Result<Value> linreg_angle_op(const OperatorContext&, OperatorArgs args) {
  return regression<FitOutput::Angle>("LINEARREG_ANGLE", args);
}

Result<Value> correl_op(const OperatorContext&, OperatorArgs args) {
  // Correlation of two series over a default window of 30.
  return pair_period_operator("CORREL", args, 30, ta::correl);
}

// Not a TA-Lib function: a y shorter than x is a plain evaluation error.
Result<Value> beta_op(const OperatorContext&, OperatorArgs args) {
  const Series x = args.series(0);
  const Series y = args.series(1);
  const std::uint64_t period = ta_int_param(args, 2, 5);
  auto column = ta::beta(x.values(), y.values(), period);
  // A refused beta keeps the kernel's text as is, without the TALib prefix.
  if (!column) return fail(FactorError::eval(column.error().text()));
  // The kernel's column is returned unpadded.
  return number_result(std::move(*column));
}

constexpr std::string_view kStatistic = "statistic";

// TSCorrel and TSBeta are registered under the type "pair"; the regression outputs use "talib".
constexpr std::array kRecords{
    stateless<linreg_int_op>("TSLinRegInt", "talib", kStatistic, "TSLinRegInt($x, period=14): 回归截距"),
    stateless<tsf_op>("TSTsf", "talib", kStatistic, "TsTsf($x, period=14): 时间序列预测"),
    stateless<linreg_op>("TSLinReg", "talib", kStatistic, "TSLinReg($x, period=14): 线性回归拟合值"),
    stateless<linreg_slope_op>("TSLinRegSlope", "talib", kStatistic, "TSLinRegSlope($x, period=14): 回归斜率"),
    stateless<linreg_angle_op>("TSLinRegAngle", "talib", kStatistic, "TSLinRegAngle($x, period=14): 回归角度(度)"),
    stateless<correl_op>("TSCorrel", "pair", kStatistic, "TSCorrel($x, $y, period=30): TA-Lib 相关系数"),
    stateless<beta_op>("TSBeta", "pair", kStatistic, "TSBeta($x, $y, period=5): Beta 系数"),
};

}  // namespace

std::span<const OperatorRegistration> talib_statistic_registrations() { return kRecords; }

}  // namespace lirn
