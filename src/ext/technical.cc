// Technical composites: TSMode, TSDoubleSma, TSKdjJ, TSDeriv2 and TSRollingArgMax.
#include <array>

#include "ext/conventions.h"
#include "ext/registration_order.h"
#include "kernels/technical.h"

namespace lirn {

namespace {

// The short window is read before the long one, so when both are invalid the error reported is the
// short window's.
Result<Value> double_sma_op(const OperatorContext&, OperatorArgs args) {
  const Series x = args.series(0);
  auto short_window = args.window(1);
  if (!short_window) return fail(short_window.error());
  auto long_window = args.window(2);
  if (!long_window) return fail(long_window.error());
  return number_result(double_sma(x.values(), *short_window, *long_window));
}

// The period is read as a window and k_period as a scalar. Either failure is returned before the
// kernel runs.
Result<Value> kdj_j_op(const OperatorContext&, OperatorArgs args) {
  const Series close = args.series(0);
  auto period = args.window(1);
  if (!period) return fail(period.error());
  auto k_period = args.scalar(2);
  if (!k_period) return fail(k_period.error());
  return number_result(kdj_j(close.values(), *period, *k_period));
}

constexpr std::string_view kType = "ts";

// Three operators reuse series_window_op with a kernel as template argument; only TSDoubleSma and
// TSKdjJ need their own functions.
constexpr std::array kRecords{
    stateless<series_window_op<rolling_mode>>("TSMode", kType, "transform", "TSMode($x, window): 众数(窗口内出现最多的值)"),
    stateless<double_sma_op>("TSDoubleSma", kType, "overlap", "TSDoubleSma($x, short, long): 双均线策略信号"),
    stateless<kdj_j_op>("TSKdjJ", kType, "momentum", "TSKdjJ($close, period, k_period): KDJ J 值 3K-2D"),
    stateless<series_window_op<rolling_curvature>>("TSDeriv2", kType, "statistic", "TSDeriv2($x, window): 二阶导数, 用于拐点检测"),
    stateless<series_window_op<rolling_argmax_offset>>("TSRollingArgMax", kType, "transform",
                                               "TSRollingArgMax($x, window): 滚动最大值索引"),
};

}  // namespace

// Returns a view over the static table.
std::span<const OperatorRegistration> technical_registrations() { return kRecords; }

}  // namespace lirn
