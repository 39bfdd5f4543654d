#include "eval/time_series_ops.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "common/fault.h"
#include "kernels/rolling.h"

namespace lirn {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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

// A fresh result of one element per input row, filled by a kernel of the span-writing form.
template <class Kernel>
Value kernel_result(std::size_t n, Kernel&& kernel) {
  std::vector<double> out(n);
  kernel(std::span<double>(out));
  return Value::from_vec(std::move(out));
}

}  // namespace

Value shift_value(NodeKind kind, const Value& x, std::int32_t n) {
  const Series series(x);
  const auto v = series.view();
  const std::size_t len = v.size();
  const bool delta = kind == NodeKind::Delta;
  std::vector<double> out(len, kNaN);
  if (n == 0) {  // refers to the first row
    for (std::size_t i = 0; i < len; ++i) out[i] = delta ? v[i] - v[0] : v[0];
    return Value::from_vec(std::move(out));
  }
  // out[i] = v[i - n] where that row exists.
  const auto shift = static_cast<std::int64_t>(n);
  const auto ilen = static_cast<std::int64_t>(len);
  const std::int64_t first = std::clamp<std::int64_t>(shift, 0, ilen);       // first row with a source
  const std::int64_t last = std::clamp<std::int64_t>(ilen + shift, 0, ilen);  // one past the last such row
  for (std::int64_t i = first; i < last; ++i) {
    const double src = v[static_cast<std::size_t>(i - shift)];
    out[static_cast<std::size_t>(i)] = delta ? v[static_cast<std::size_t>(i)] - src : src;
  }
  return Value::from_vec(std::move(out));
}

Value rolling_value(RollingFunc func, const Value& x, std::int32_t window) {
  const Series series(x);
  const auto v = series.view();
  return kernel_result(v.size(), [&](std::span<double> out) {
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

Value quantile_value(const Value& x, std::int32_t window, double q) {
  const Series series(x);
  return kernel_result(series.view().size(),
                       [&](std::span<double> out) { rolling_quantile(series.view(), window, q, out); });
}

Value ema_value(const Value& x, double span) {
  const Series series(x);
  return kernel_result(series.view().size(), [&](std::span<double> out) { ema(series.view(), span, out); });
}

Result<Value> pair_value(NodeKind kind, const Value& x, const Value& y, std::int32_t window) {
  // Operands of different lengths (one read from another instrument) fail only this instrument.
  if (x.len() != y.len()) return fail(FactorError::eval("x and y must have same length."));
  const Series sx(x), sy(y);
  return kernel_result(sx.view().size(), [&](std::span<double> out) {
    if (kind == NodeKind::Corr) {
      rolling_corr(sx.view(), sy.view(), window, out);
    } else {
      rolling_cov(sx.view(), sy.view(), window, out);
    }
  });
}

}  // namespace lirn
