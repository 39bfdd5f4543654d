/*
 * Defines ten sequence and conditional operators: a row counter, positions of and days since a
 * window's extreme, a rolling product, linear decay, conditional sums, filtering and percent
 * change. position_of_extreme gets each row's position from rolling_arg_extreme and converts it
 * through days_since_extreme, the only function here with external linkage. The product, decay and
 * percent-change records reuse series_window_op. compat_sequence_records exposes the constant
 * table.
 */
#include "ext/compat_sequence.h"

#include <algorithm>
#include <cmath>

#include "ext/conventions.h"
#include "kernels/percent_change.h"
#include "kernels/rolling.h"
#include "kernels/rolling_decay_linear.h"
#include "kernels/rolling_product.h"

namespace lirn {

std::vector<double> days_since_extreme(std::span<const double> places, std::size_t rows, std::int32_t window,
                                       bool plus_one) {
  // rows sets the output length. Rows beyond places, and rows whose position is NaN, stay NaN.
  std::vector<double> out(rows, kNaN);
  // A negative window is treated as 0.
  const std::size_t w = static_cast<std::size_t>(std::max<std::int32_t>(window, 0));
  const std::size_t n = std::min(rows, places.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double g = places[i];
    if (std::isnan(g)) continue;
    // length is the number of rows the window covers at row i: i + 1 for window 0, otherwise
    // min(w, i + 1). With w = 5, i = 2 and g = 1, the result is 2, or 3 with plus_one. With w = 5,
    // i = 10 and g = 5, it is 0, or 1.
    const double length = static_cast<double>(w == 0 ? i + 1 : std::min(w, i + 1));
    out[i] = length - g + (plus_one ? 1.0 : 0.0);
  }
  return out;
}

namespace {

// Row i holds i + 1 (through single precision) for the first n rows of the instrument, NaN after.
Result<Value> ts_sequence(const OperatorContext& ctx, OperatorArgs args) {
  const auto n = args.window(0);
  if (!n) return fail(n.error());
  const std::size_t rows = ctx.data.rows();
  std::vector<double> out = nan_column(rows);
  // The count stops at the instrument's row count.
  const std::size_t filled = std::min(rows, static_cast<std::size_t>(*n));
  // A float holds every integer up to 2^24 exactly, so only longer counters can round.
  for (std::size_t i = 0; i < filled; ++i) out[i] = static_cast<double>(static_cast<float>(i + 1));
  return number_result(std::move(out));
}

template <bool Max, bool PlusOne>
Result<Value> position_of_extreme(const OperatorContext&, OperatorArgs args) {
  const Series x = args.series(0);
  const auto window = args.window(1);
  if (!window) return fail(window.error());
  const std::vector<double> places = rolling_arg_extreme(x.values(), *window, Max);
  return number_result(days_since_extreme(places, x.size(), *window, PlusOne));
}

// x * cond row by row over the shorter of the two.
std::vector<double> filtered(const Series& x, const Series& cond) {
  // Each row is the product of x and cond, so a NaN in either gives NaN. The output has the
  // shorter series' length.
  std::vector<double> out(std::min(x.size(), cond.size()));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = x[i] * cond[i];
  return out;
}

// The window is read before the condition.
Result<Value> ts_sum_if(const OperatorContext&, OperatorArgs args) {
  const Series x = args.series(0);
  const auto window = args.window(1);
  if (!window) return fail(window.error());
  const Series cond = args.series(2);
  // false selects the rolling sum rather than the mean.
  return number_result(rolling_sum_mean(filtered(x, cond), *window, false));
}

Result<Value> ts_filter(const OperatorContext&, OperatorArgs args) {
  const Series x = args.series(0);
  const Series cond = args.series(1);
  return number_result(filtered(x, cond));
}

// TSProd, TSDecayLinear and TSPctChange use series_window_op without a numeric template argument.
constexpr OperatorRegistration kRecords[] = {
    stateless<ts_sequence>("TSSequence", "ts", "transform", "TSSequence(n): 生成序号序列 0,1,...,n-1"),
    stateless<position_of_extreme<true, false>>("TSArgMax", "ts", "transform",
                                                "TSArgMax($x, window): 窗口内最大值位置索引"),
    stateless<position_of_extreme<false, false>>("TSArgMin", "ts", "transform",
                                                 "TSArgMin($x, window): 窗口内最小值位置索引"),
    stateless<position_of_extreme<true, true>>("TSHighDay", "ts", "transform",
                                               "TSHighDay($x, window): 距窗口内最高点的天数"),
    stateless<position_of_extreme<false, true>>("TSLowDay", "ts", "transform",
                                                "TSLowDay($x, window): 距窗口内最低点的天数"),
    stateless<series_window_op<rolling_product>>("TSProd", "ts", "transform", "TSProd($x, window): 滚动乘积"),
    stateless<series_window_op<rolling_decay_linear>>("TSDecayLinear", "ts", "overlap",
                                              "TSDecayLinear($x, window): 线性衰减加权平均"),
    stateless<ts_sum_if>("TSSumIf", "ts", "transform", "TSSumIf($x, window, $cond): 窗口内满足条件的值求和"),
    stateless<ts_filter>("TSFilter", "ts", "transform", "TSFilter($x, $cond): 不满足条件时置 NaN"),
    stateless<series_window_op<percent_change>>("TSPctChange", "ts", "momentum",
                                        "TSPctChange($x, n): 百分比变化率 (x[i]-x[i-n])/x[i-n]"),
};

}  // namespace

// The span views the constant table, so it stays valid for the whole program.
std::span<const OperatorRegistration> compat_sequence_records() { return kRecords; }

}  // namespace lirn
