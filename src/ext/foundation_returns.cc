/*
 * Binds the returns, rank and smoother kernels to registered operator functions. The window
 * operators go through series_window_op or pair_window_op, which take the kernel as a template
 * argument. The two smoothers read their own scalar arguments, and only the Gaussian one checks
 * its range.
 */
#include "ext/foundation_returns.h"

#include "common/format.h"
#include "kernels/returns_ranks_smoothers.h"

namespace lirn {

namespace {

// rank_difference and rank_ratio fix rank_compare's last flag so each fits the three-argument
// kernel shape pair_window_op takes: false for the difference, true for the ratio.
std::vector<double> rank_difference(std::span<const double> x, std::span<const double> y, std::int32_t w) {
  return rank_compare(x, y, w, false);
}

std::vector<double> rank_ratio(std::span<const double> x, std::span<const double> y, std::int32_t w) {
  return rank_compare(x, y, w, true);
}

}  // namespace

Result<Value> ts_log_ret(const OperatorContext&, OperatorArgs args) {
  return number_result(log_return(args.series(0).values()));
}

Result<Value> ts_pct_sigmoid(const OperatorContext&, OperatorArgs args) {
  return number_result(pct_sigmoid(args.series(0).values()));
}

Result<Value> ts_snr(const OperatorContext&, OperatorArgs args) { return series_window_op<signal_to_noise>(args); }

Result<Value> ts_mar(const OperatorContext&, OperatorArgs args) { return series_window_op<trend_return>(args); }

Result<Value> ts_rank_sub(const OperatorContext&, OperatorArgs args) { return pair_window_op<rank_difference>(args); }

Result<Value> ts_rank_div(const OperatorContext&, OperatorArgs args) { return pair_window_op<rank_ratio>(args); }

Result<Value> ts_ultimate_smooth(const OperatorContext&, OperatorArgs args) {
  const Series x = args.series(0);
  auto period = args.scalar(1);
  if (!period) return fail(period.error());
  return number_result(ultimate_smooth(x.values(), *period));
}

Result<Value> ts_gaussian_smooth(const OperatorContext&, OperatorArgs args) {
  const Series x = args.series(0);
  auto n = args.window(1);
  if (!n) return fail(n.error());
  // With n 0 this fails as "n must be >= 1, got 0" before the kernel runs.
  if (*n < 1) return fail(FactorError::argument("TSGaussianSmooth", fmt("n must be >= 1, got {}", *n)));
  return number_result(gaussian_smooth(x.values(), *n));
}

}  // namespace lirn
