/*
 * Time-series normalisation operators: each of the 23 registered operators selects a TsNormKind,
 * reads that method's parameters from position 1 onward, and runs the method over the series at
 * position 0. Unlike the TA wrappers, parameter reading here can fail: a present argument that
 * cannot be read as a scalar, or a count that is negative or not finite, becomes an argument error
 * naming the operator. run_ts_norm validates the configured method before applying it and maps
 * library errors to argument errors. The registration table is generated from kOps, so each entry
 * gets its own evaluate_op<I>.
 */
#include "ext/ts_norm_ops.h"

#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "common/format.h"
#include "common/saturate.h"
#include "ext/registration_order.h"

namespace lirn {

// An absent position returns the fallback without reading anything. A present value that fails to
// read gives "argument {pos}: {error}".
Result<double> ts_norm_param_f64(std::string_view op, const OperatorArgs& args, std::size_t pos, double fallback) {
  if (!args.has(pos)) return fallback;
  Result<double> value = args.scalar(pos);
  if (!value) return fail(FactorError::argument(std::string(op), fmt("argument {}: {}", pos, value.error().display())));
  return *value;
}

// The fallback goes through the same checks as a supplied value. A supplied -1 at position 2 fails
// with "argument 2 must be a finite non-negative number, got -1". Accepted values are converted by
// sat_u64.
Result<std::uint64_t> ts_norm_param_usize(std::string_view op, const OperatorArgs& args, std::size_t pos,
                                          std::uint64_t fallback) {
  Result<double> value = ts_norm_param_f64(op, args, pos, static_cast<double>(fallback));
  if (!value) return fail(std::move(value.error()));
  if (!std::isfinite(*value) || *value < 0.0) {
    return fail(FactorError::argument(std::string(op),
                                      fmt("argument {} must be a finite non-negative number, got {}", pos, *value)));
  }
  return sat_u64(*value);
}

// A series that is too short gets its own message, for example "series length 15 must be greater
// than m3 20". Every other error keeps the library's text.
FactorError map_ts_norm_error(std::string_view op, const UtilsError& error) {
  if (error.kind() == UtilsError::Kind::SeriesTooShort) {
    return FactorError::argument(std::string(op), fmt("series length {} must be greater than m3 {}", error.length(),
                                                      error.m3()));
  }
  return FactorError::argument(std::string(op), error.text());
}

Result<Value> run_ts_norm(std::string_view op, const TsNormMethod& method, std::span<const double> x) {
  // The method is validated before apply ever sees the data, so invalid parameter combinations are
  // reported whatever the series holds.
  if (UtilsStatus valid = method.validate(); !valid) return fail(map_ts_norm_error(op, valid.error()));
  UtilsResult<std::vector<double>> signal = method.apply(x);
  if (!signal) return fail(map_ts_norm_error(op, signal.error()));
  return number_result(std::move(*signal));
}

namespace {

// One row of the registration table: the operator name, the method kind it selects, and the
// category and help text for registration.
struct TsNormOp {
  std::string_view name;
  TsNormKind kind;
  std::string_view category;
  std::string_view desc;
};

// The operators in registration order. Parameters sit at positions 1, 2, ... in the method's own
// parameter order, with the method's defaults.
constexpr std::array<TsNormOp, 23> kOps = {{
    {"TSNormSingleSma", TsNormKind::SingleSmaNorm, "overlap",
     "TSNormSingleSma($x, n=5): sign(x - SMA(SMA(x, n), n)),双层 SMA"},
    {"TSNormTrima", TsNormKind::Trima, "overlap", "TSNormTrima($x, n=5): sign(x - TRIMA(x, n))"},
    {"TSNormKama", TsNormKind::Kama, "overlap", "TSNormKama($x, n=10): sign(x - KAMA(x, n)),Kaufman 自适应均线"},
    {"TSNormTanh", TsNormKind::TanhNorm, "transform", "TSNormTanh($x, n=5): tanh((ms-mean)/std),保留 2 位小数"},
    {"TSNormTripleSma", TsNormKind::TripleSma, "overlap",
     "TSNormTripleSma($x, m1=5, m2=10, m3=20): 三层 SMA 趋势信号,需 m1<m2<m3 且 len>m3"},
    {"TSNormEma", TsNormKind::Ema, "overlap", "TSNormEma($x, n=5): sign(x - EMA(x, n))"},
    {"TSNormMid", TsNormKind::MidNorm, "overlap", "TSNormMid($x, n=13): sign(MA - (max+min)/2),窗口中轴多空"},
    {"TSNormBollReverse", TsNormKind::BollReverseNorm, "volatility",
     "TSNormBollReverse($x, n=20, k=2.0): 布林反转有状态策略,TA-Lib BBANDS"},
    {"TSNormT3", TsNormKind::T3, "overlap", "TSNormT3($x, n=5, vfactor=0.7): sign(x - T3)"},
    {"TSNormLinearR2", TsNormKind::LinearR2Norm, "statistic",
     "TSNormLinearR2($x, n=5): sign(slope) * corr^2,R² 加权的回归方向"},
    {"TSNormSingleWma", TsNormKind::SingleWmaNorm, "overlap", "TSNormSingleWma($x, n=5): sign(x - WMA(SMA(x, n), n))"},
    {"TSNormMms", TsNormKind::MmsNorm, "transform", "TSNormMms($x, timeperiod=5, window=5): 均线 min-max 归一化到 [-1, 1]"},
    {"TSNormBoll", TsNormKind::BollNorm, "volatility",
     "TSNormBoll($x, n=5, k=0.1): 布林通道穿越多空,pandas 样本 std (ddof=1)"},
    {"TSNormTema", TsNormKind::Tema, "overlap", "TSNormTema($x, n=5): sign(x - TEMA(x, n))"},
    {"TSNormRank", TsNormKind::RankNorm, "transform",
     "TSNormRank($x, n=5): 滚动百分位 (method=\"min\"),归一化到 [-1, 1]"},
    {"TSNormSingleEma", TsNormKind::SingleEmaNorm, "overlap", "TSNormSingleEma($x, n=5): sign(x - EMA(SMA(x, n), n))"},
    {"TSNormDoubleSma", TsNormKind::DoubleSma, "overlap",
     "TSNormDoubleSma($x, n=5, m=20): sign(SMA(x, n) - SMA(x, m)),要求 n < m"},
    {"TSNormRsiReverse", TsNormKind::RsiReverseNorm, "momentum",
     "TSNormRsiReverse($x, n=14, upper=70, lower=30, exit=50): RSI 反转有状态策略"},
    {"TSNormMama", TsNormKind::Mama, "overlap", "TSNormMama($x, fastlimit=0.5, slowlimit=0.05): sign(x - MAMA)"},
    {"TSNormWma", TsNormKind::Wma, "overlap", "TSNormWma($x, n=5): sign(x - WMA(x, n))"},
    {"TSNormLinearSlope", TsNormKind::LinearSlope, "statistic",
     "TSNormLinearSlope($x, n=5): sign(LINEARREG_SLOPE(x, n))"},
    {"TSNormDema", TsNormKind::Dema, "overlap", "TSNormDema($x, n=5): sign(x - DEMA(x, n))"},
    {"TSNormSma", TsNormKind::Sma, "overlap", "TSNormSma($x, n=5): sign(x - SMA(x, n)),归一化到 {-1, 0, 1}"},
}};

// The series at position 0, then each parameter in position order (the first failure wins), then
// the method over the series.
Result<Value> evaluate_ts_norm(const TsNormOp& op, const OperatorArgs& args) {
  // The series is read before any parameter.
  const Series x = args.series(0);
  TsNormMethod method;
  method.kind = op.kind;
  std::size_t pos = 1;
  // pos advances once per parameter of either kind, so the k-th parameter of ts_norm_params always
  // sits at position k.
  for (const TsNormParam& param : ts_norm_params(op.kind)) {
    if (param.is_count()) {
      Result<std::uint64_t> count =
          ts_norm_param_usize(op.name, args, pos, static_cast<std::uint64_t>(param.default_value));
      if (!count) return fail(std::move(count.error()));
      set_count(method, param, *count);
    } else {
      Result<double> real = ts_norm_param_f64(op.name, args, pos, param.default_value);
      if (!real) return fail(std::move(real.error()));
      set_real(method, param, *real);
    }
    ++pos;
  }
  return run_ts_norm(op.name, method, x.values());
}

template <std::size_t I>
Result<Value> evaluate_op(const OperatorContext&, OperatorArgs args) {
  return evaluate_ts_norm(kOps[I], args);
}

// Expands to one registration per row of kOps, in kOps order.
template <std::size_t... I>
constexpr std::array<OperatorRegistration, sizeof...(I)> make_records(std::index_sequence<I...>) {
  return {stateless<evaluate_op<I>>(kOps[I].name, "ts", kOps[I].category, kOps[I].desc)...};
}

// Sized from kOps, so adding a row to kOps, together with its declared count, adds an operator.
constexpr std::array<OperatorRegistration, kOps.size()> kRecords = make_records(std::make_index_sequence<kOps.size()>{});

}  // namespace

// Returns a view over the static table.
std::span<const OperatorRegistration> ts_norm_registrations() { return kRecords; }

}  // namespace lirn
