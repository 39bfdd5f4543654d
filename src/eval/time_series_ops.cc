#include "eval/time_series_ops.h"

#include <cstddef>
#include <span>
#include <vector>

#include "common/fault.h"
#include "kernels/rolling.h"
#include "kernels/shift.h"

namespace lirn {

namespace {

// An operand as a series of doubles: a number array is read in place, any other value is
// materialised once (scalars repeated over their rows, truth values as 1.0 and 0.0).
class Series {
public:
  explicit Series(const Value& v) {
    if (v.kind() == Value::Kind::Array) {
      view_ = v.array();
    } else {
      owned_ = v.to_vec();
      view_ = owned_;
    }
  }
  std::span<const double> view() const { return view_; }

private:
  std::vector<double> owned_;
  std::span<const double> view_;
};

// A result of one element per input row, filled by a kernel of the span-writing form.
template <class Kernel>
Value kernel_result(std::size_t n, const NumberSink& sink, Kernel&& kernel) {
  auto [result, out] = sink.take(n);
  kernel(std::span<double>(out, n));
  return result;
}

}  // namespace

Value shift_value(NodeKind kind, const Value& x, std::int32_t n, const NumberSink& sink) {
  const Series series(x);
  return kernel_result(series.view().size(), sink, [&](std::span<double> out) {
    shift_rows(series.view(), n, kind == NodeKind::Delta, out);
  });
}

Value rolling_value(RollingFunc func, const Value& x, std::int32_t window, const NumberSink& sink) {
  const Series series(x);
  const auto v = series.view();
  return kernel_result(v.size(), sink, [&](std::span<double> out) {
    switch (func) {
      case RollingFunc::Mean: return rolling_sum_mean(v, window, true, out);
      case RollingFunc::Sum: return rolling_sum_mean(v, window, false, out);
      case RollingFunc::Std: return rolling_var_std(v, window, true, out);
      case RollingFunc::Var: return rolling_var_std(v, window, false, out);
      case RollingFunc::Max: return rolling_max_min(v, window, true, out);
      case RollingFunc::Min: return rolling_max_min(v, window, false, out);
      case RollingFunc::Count: return rolling_count(v, window, out);
      case RollingFunc::Rank: return rolling_rank(v, window, out);
      case RollingFunc::Med: return rolling_quantile(v, window, 0.5, out);
      case RollingFunc::Skew: return rolling_skew(v, window, out);
      case RollingFunc::Kurt: return rolling_kurt(v, window, out);
      case RollingFunc::Mad: return rolling_mad(v, window, out);
      case RollingFunc::IdxMax: return rolling_arg_extreme(v, window, true, out);
      case RollingFunc::IdxMin: return rolling_arg_extreme(v, window, false, out);
      case RollingFunc::Slope: return rolling_slope(v, window, out);
      case RollingFunc::Rsquare: return rolling_rsquare(v, window, out);
      case RollingFunc::Resi: return rolling_resi(v, window, out);
      case RollingFunc::WMA: return rolling_wma(v, window, out);
    }
    fault("unknown rolling function");
  });
}

Value quantile_value(const Value& x, std::int32_t window, double q, const NumberSink& sink) {
  const Series series(x);
  return kernel_result(series.view().size(), sink,
                       [&](std::span<double> out) { rolling_quantile(series.view(), window, q, out); });
}

Value ema_value(const Value& x, double span, const NumberSink& sink) {
  const Series series(x);
  return kernel_result(series.view().size(), sink, [&](std::span<double> out) { ema(series.view(), span, out); });
}

Result<Value> pair_value(NodeKind kind, const Value& x, const Value& y, std::int32_t window, const NumberSink& sink) {
  // Operands of different lengths (one read from another instrument) fail only this instrument.
  if (x.len() != y.len()) return fail(FactorError::eval("x and y must have same length."));
  const Series sx(x), sy(y);
  return kernel_result(sx.view().size(), sink, [&](std::span<double> out) {
    if (kind == NodeKind::Corr) {
      rolling_corr(sx.view(), sy.view(), window, out);
    } else {
      rolling_cov(sx.view(), sy.view(), window, out);
    }
  });
}

}  // namespace lirn
