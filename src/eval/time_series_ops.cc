/*
 * Runs operators along an instrument's rows. SeriesKernel::of reads a node once and keeps its
 * kind, operands, shift or window, and parameter; run then dispatches those fields to a kernel
 * over plain spans of doubles. value adapts operand Values to spans through Series, checks that
 * two operands are equally long, and writes into a buffer taken from the sink. Named window kinds
 * are stored as Rolling with a window function, so run needs only two switches.
 */
#include "eval/time_series_ops.h"

#include <cstddef>
#include <optional>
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
  // An array is viewed in place, so the Value must outlive the Series; any other kind is copied
  // into owned_.
  explicit Series(const Value& v) {
    if (v.kind() == Value::Kind::Array) {
      view_ = v.array();
    } else {
      owned_ = v.to_vec();
      // view_ refers to owned_'s storage.
      view_ = owned_;
    }
  }
  std::span<const double> view() const { return view_; }

private:
  std::vector<double> owned_;
  std::span<const double> view_;
};

}  // namespace

std::optional<SeriesKernel> SeriesKernel::of(const Node& node) {
  SeriesKernel k;
  k.kind_ = node.kind();
  // Fills the fields shared by every kind and returns a copy of k; for one-operand kinds the
  // second operand is 0 and is never read, since operands() is 1.
  const auto over = [&k](NodeId x, NodeId y, std::int32_t n, double param) {
    k.operands_ = {x, y};
    k.n_ = n;
    k.param_ = param;
    return k;
  };
  switch (node.kind()) {
    case NodeKind::Ref:
    // Ref and Delta share ShiftNode; run tells them apart by kind_.
    case NodeKind::Delta: return over(node.as<ShiftNode>().child, 0, node.as<ShiftNode>().n, 0.0);
    case NodeKind::Quantile: {
      const auto& p = node.as<QuantileNode>();
      return over(p.child, 0, p.window, p.q);
    }
    // EMA has no window: n_ stays 0 and the span goes to param_.
    case NodeKind::EMA: return over(node.as<EmaNode>().child, 0, 0, node.as<EmaNode>().span);
    case NodeKind::Corr:
    case NodeKind::Cov: {
      const auto& p = node.as<PairNode>();
      return over(p.left, p.right, p.window, 0.0);
    }
    case NodeKind::Rolling: {
      const auto& p = node.as<RollingNode>();
      // Set before over, which returns a copy of k.
      k.func_ = p.func;
      return over(p.child, 0, p.window, 0.0);
    }
    default: {  // Mean .. WMA
      // Kinds with no window function are none; a named window kind becomes Rolling with that
      // function, so run reaches the second switch.
      const auto func = rolling_func_of(node.kind());
      if (!func) return std::nullopt;
      k.kind_ = NodeKind::Rolling;
      k.func_ = *func;
      return over(node.as<WindowNode>().child, 0, node.as<WindowNode>().window, 0.0);
    }
  }
}

void SeriesKernel::run(std::span<const double> v, std::span<const double> y, std::span<double> out) const {
  switch (kind_) {
    case NodeKind::Ref:
    // The flag makes shift_rows return the difference from the shifted row rather than the shifted
    // value.
    case NodeKind::Delta: return shift_rows(v, n_, kind_ == NodeKind::Delta, out);
    case NodeKind::Quantile: return rolling_quantile(v, n_, param_, out);
    case NodeKind::EMA: return ema(v, param_, out);
    case NodeKind::Corr: return rolling_corr(v, y, n_, out);
    case NodeKind::Cov: return rolling_cov(v, y, n_, out);
    // Falls through to the window function switch below.
    case NodeKind::Rolling: break;
    // of never stores any other kind.
    default: fault("a series kernel of another kind");
  }
  switch (func_) {
    case RollingFunc::Mean: return rolling_sum_mean(v, n_, true, out);
    case RollingFunc::Sum: return rolling_sum_mean(v, n_, false, out);
    case RollingFunc::Std: return rolling_var_std(v, n_, true, out);
    case RollingFunc::Var: return rolling_var_std(v, n_, false, out);
    case RollingFunc::Max: return rolling_max_min(v, n_, true, out);
    case RollingFunc::Min: return rolling_max_min(v, n_, false, out);
    case RollingFunc::Count: return rolling_count(v, n_, out);
    case RollingFunc::Rank: return rolling_rank(v, n_, out);
    // The median reuses the quantile kernel at q = 0.5.
    case RollingFunc::Med: return rolling_quantile(v, n_, 0.5, out);
    case RollingFunc::Skew: return rolling_skew(v, n_, out);
    case RollingFunc::Kurt: return rolling_kurt(v, n_, out);
    case RollingFunc::Mad: return rolling_mad(v, n_, out);
    case RollingFunc::IdxMax: return rolling_arg_extreme(v, n_, true, out);
    case RollingFunc::IdxMin: return rolling_arg_extreme(v, n_, false, out);
    case RollingFunc::Slope: return rolling_slope(v, n_, out);
    case RollingFunc::Rsquare: return rolling_rsquare(v, n_, out);
    case RollingFunc::Resi: return rolling_resi(v, n_, out);
    case RollingFunc::WMA: return rolling_wma(v, n_, out);
  }
  // Reached only when func_ holds a value none of the cases above name.
  fault("unknown rolling function");
}

Result<Value> SeriesKernel::value(const Value& x, const Value* y, const NumberSink& sink) const {
  // Checked before any operand is materialised, so a mismatch costs no copies.
  if (y != nullptr && x.len() != y->len()) return fail(FactorError::eval("x and y must have same length."));
  const Series sx(x);
  // The second Series is built only when y is given; otherwise run gets an empty span.
  const std::optional<Series> sy = y != nullptr ? std::optional<Series>(std::in_place, *y) : std::nullopt;
  const std::size_t n = sx.view().size();
  // take(n) gives the result Value and a pointer to its n doubles; run fills them in place.
  auto [result, out] = sink.take(n);
  run(sx.view(), sy ? sy->view() : std::span<const double>(), std::span<double>(out, n));
  return result;
}

}  // namespace lirn
