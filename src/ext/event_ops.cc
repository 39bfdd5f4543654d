/*
 * Turns the event kernels into registered stateless operators. Each operator first reads its
 * series, windows, reals and overlap limit by position, so a read error comes before any range
 * check. It then runs one kernel. The turning-point, quantile-break, change-rate, vol-filter,
 * cross-MA, cross-pair and trend operators pass the kernel's column through limit_overlap before
 * wrapping it. The rest return the column as it is. event_registrations exposes the fixed record
 * table.
 */
#include "ext/event_ops.h"

#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "common/format.h"
#include "common/saturate.h"
#include "ext/conventions.h"
#include "ext/event_kernels.h"
#include "ext/registration_order.h"

namespace lirn {

// Unlike parse_window, this reader accepts negatives. limit_overlap treats any limit of 0 or below
// as no thinning. `label` serves both as the argument name of the error and as the start of its
// message.
Result<std::int64_t> parse_overlap(const Value& value, std::string_view label) {
  Result<double> v = value.get_f64(0);
  if (!v) return fail(std::move(v.error()));
  if (!std::isfinite(*v)) {
    return fail(FactorError::argument(std::string(label), fmt("{} must be a finite integer, got {}", label, *v)));
  }
  return sat_i64(*v);
}

namespace {

// Thins in place before wrapping. For example, signals 1, 1, 0, 1, -1 with limit 2 become 1, 1, 0,
// 0, -1: the zero does not end the run of ones, so the third 1 is the run's third signal, and the
// -1 starts a new run.
Result<Value> limited(std::vector<double> raw, std::int64_t max_overlap) {
  event::limit_overlap(raw, max_overlap);
  return number_result(std::move(raw));
}

// The operator's name becomes the argument name of the error.
FactorError bad_parameter(std::string_view op, std::string message) {
  return FactorError::argument(std::string(op), std::move(message));
}

// Operators ending in the overlap limit. Series first, then window, real and max_overlap in position
// order, the range check of the real last.

Result<Value> turning_point(const OperatorContext&, OperatorArgs args) {
  // This operator has no window: the overlap limit sits at position 1.
  const Series x = args.series(0);
  auto overlap = parse_overlap(args.at(1), "EVTurningPoint.max_overlap");
  if (!overlap) return fail(std::move(overlap.error()));
  return limited(event::turning_points(x.values()), *overlap);
}

Result<Value> quantile_break(const OperatorContext&, OperatorArgs args) {
  const Series x = args.series(0);
  auto window = args.window(1);
  if (!window) return fail(std::move(window.error()));
  auto q = args.scalar(2);
  if (!q) return fail(std::move(q.error()));
  auto overlap = parse_overlap(args.at(3), "EVQuantileBreak.max_overlap");
  if (!overlap) return fail(std::move(overlap.error()));
  // The check is written negated, so a NaN q fails too. With q = 0.9, a row signals 1 above the
  // 0.9-quantile of its window and -1 below the 0.1-quantile.
  if (!(*q >= 0.5 && *q <= 1.0)) return fail(bad_parameter("EVQuantileBreak", fmt("q must be in [0.5, 1.0], got {}", *q)));
  return limited(event::quantile_breaks(x.values(), *window, *q), *overlap);
}

Result<Value> change_rate(const OperatorContext&, OperatorArgs args) {
  const Series x = args.series(0);
  auto n = args.window(1);
  if (!n) return fail(std::move(n.error()));
  auto threshold = args.scalar(2);
  if (!threshold) return fail(std::move(threshold.error()));
  auto overlap = parse_overlap(args.at(3), "EVChangeRate.max_overlap");
  if (!overlap) return fail(std::move(overlap.error()));
  // NaN, infinity, zero and negatives all fail. With threshold 0.05, a base of 100 and a value of
  // 106, the rate 0.06 gives 1, and 94 gives -1.
  if (!(std::isfinite(*threshold) && *threshold > 0.0)) {
    return fail(bad_parameter("EVChangeRate", fmt("threshold must be a positive number, got {}", *threshold)));
  }
  return limited(event::change_rates(x.values(), *n, *threshold), *overlap);
}

Result<Value> vol_filter(const OperatorContext&, OperatorArgs args) {
  const Series signal = args.series(0);
  const Series vol = args.series(1);
  auto threshold = args.scalar(2);
  if (!threshold) return fail(std::move(threshold.error()));
  auto overlap = parse_overlap(args.at(3), "EVVolFilter.max_overlap");
  if (!overlap) return fail(std::move(overlap.error()));
  // A threshold of 0 keeps the signal on every row whose vol is non-negative.
  if (!(std::isfinite(*threshold) && *threshold >= 0.0)) {
    return fail(bad_parameter("EVVolFilter", fmt("vol_threshold must be finite and >= 0, got {}", *threshold)));
  }
  return limited(event::vol_filtered(signal.values(), vol.values(), *threshold), *overlap);
}

// EVCrossMA and EVCrossPair: one algorithm under two names.
template <const std::string_view& Label>
Result<Value> cross_limited(const OperatorContext&, OperatorArgs args) {
  // Label must name a string_view with static storage to serve as a template argument. The two
  // labels below are the only difference between EVCrossMA and EVCrossPair. Both pass `downward`
  // so that crossing below gives -1.
  const Series a = args.series(0);
  const Series b = args.series(1);
  auto overlap = parse_overlap(args.at(2), Label);
  if (!overlap) return fail(std::move(overlap.error()));
  return limited(event::crossings(a.values(), b.values(), true), *overlap);
}
constexpr std::string_view kCrossMaLabel = "EVCrossMA.max_overlap";
constexpr std::string_view kCrossPairLabel = "EVCrossPair.max_overlap";

Result<Value> trend(const OperatorContext&, OperatorArgs args) {
  const Series x = args.series(0);
  auto n = args.window(1);
  if (!n) return fail(std::move(n.error()));
  auto overlap = parse_overlap(args.at(2), "EVTrend.max_overlap");
  if (!overlap) return fail(std::move(overlap.error()));
  return limited(event::trends(x.values(), *n), *overlap);
}

// Condition and crossing operators.

Result<Value> long_cross(const OperatorContext&, OperatorArgs args) {
  const Series x = args.series(0);
  const Series y = args.series(1);
  auto n = args.window(2);
  if (!n) return fail(std::move(n.error()));
  return number_result(event::long_crosses(x.values(), y.values(), *n));
}

Result<Value> cross(const OperatorContext&, OperatorArgs args) {
  const Series x = args.series(0);
  const Series y = args.series(1);
  // Without `downward`, crossing below gives 0. A y shorter than x faults in require_rows.
  return number_result(event::crossings(x.values(), y.values(), false));
}

Result<Value> last(const OperatorContext&, OperatorArgs args) {
  const Series cond = args.series(0);
  auto n1 = args.window(1);
  if (!n1) return fail(std::move(n1.error()));
  auto n2 = args.window(2);
  if (!n2) return fail(std::move(n2.error()));
  // held_between sizes its span as n1 - n2 + 1 in unsigned arithmetic, so n1 < n2 is refused here.
  // With n1 = 3 and n2 = 1, row i checks rows i-3 to i-1, and the first three rows stay NaN.
  if (*n1 < *n2) return fail(bad_parameter("EVLast", fmt("require n1 >= n2, got n1={}, n2={}", *n1, *n2)));
  return number_result(event::held_between(cond.values(), *n1, *n2));
}

// EVEvery, EVExist and EVFilter: a condition and one window.
template <std::vector<double> (*Kernel)(std::span<const double>, std::int32_t)>
Result<Value> condition_window(const OperatorContext&, OperatorArgs args) {
  // With window 0, EVEvery and EVExist give NaN on every row, while EVFilter then accepts every
  // true row as a trigger.
  const Series cond = args.series(0);
  auto n = args.window(1);
  if (!n) return fail(std::move(n.error()));
  return number_result(Kernel(cond.values(), *n));
}

Result<Value> value_when(const OperatorContext&, OperatorArgs args) {
  const Series cond = args.series(0);
  const Series data = args.series(1);
  // The output has one row per cond row, and data is read only on rows where cond holds.
  return number_result(event::value_when(cond.values(), data.values()));
}

Result<Value> between(const OperatorContext&, OperatorArgs args) {
  const Series x = args.series(0);
  const Series lower = args.series(1);
  const Series upper = args.series(2);
  // This is the only record typed "cs". lower and upper must each cover every row of x.
  return number_result(event::between(x.values(), lower.values(), upper.values()));
}

// Each record pairs a public name with a factory that builds a FunctionOperator around the
// function given.
constexpr std::array kRecords = {
    stateless<long_cross>("EVLongCross", "ts", "event", "EVLongCross($x, $y, n): x 在前 n 周期持续 < y, 本周期上穿 y 返回 1"),
    stateless<cross>("EVCross", "ts", "event", "EVCross($x, $y): x 上穿 y 返回 1, 否则返回 0"),
    stateless<turning_point>("EVTurningPoint", "ts", "event",
                             "EVTurningPoint($x, max_overlap): 由跌转涨 → 1, 由涨转跌 → -1"),
    stateless<quantile_break>("EVQuantileBreak", "ts", "event",
                              "EVQuantileBreak($x, window, q, max_overlap): x > q 分位 → 1, x < (1-q) 分位 → -1"),
    stateless<last>("EVLast", "ts", "event", "EVLast($cond, n1, n2): 从过去第 n1 期到第 n2 期 cond 一直为真 (n1>=n2)"),
    stateless<change_rate>("EVChangeRate", "ts", "event",
                           "EVChangeRate($x, n, threshold, max_overlap): n 期涨幅 > threshold → 1, 跌幅 > threshold → -1"),
    stateless<vol_filter>("EVVolFilter", "ts", "event",
                          "EVVolFilter($signal, $vol, vol_threshold, max_overlap): vol < threshold 时屏蔽信号"),
    stateless<value_when>("EVValueWhen", "ts", "event", "EVValueWhen($cond, $data): cond 触发时取 data, 否则沿用上一次值"),
    stateless<between>("EVBetween", "cs", "event", "EVBetween($x, lower, upper): x∈[lower,upper] 返回 1, 否则返回 0"),
    stateless<condition_window<event::first_triggers>>("EVFilter", "ts", "event",
                                                       "EVFilter($cond, n): cond 触发后, 其后 n 个周期内重复信号置 0"),
    stateless<cross_limited<kCrossMaLabel>>("EVCrossMA", "ts", "event",
                                            "EVCrossMA($x, $ma, max_overlap): x 上穿 ma → 1, 下穿 → -1, 受 max_overlap 限制"),
    stateless<condition_window<event::held_every>>("EVEvery", "ts", "event", "EVEvery($cond, n): 最近 n 周期每一期 cond 都为真"),
    stateless<trend>("EVTrend", "ts", "event", "EVTrend($x, n, max_overlap): 连续 n 期上涨 → 1, 连续 n 期下跌 → -1"),
    stateless<condition_window<event::held_once>>("EVExist", "ts", "event", "EVExist($cond, n): 最近 n 周期内 cond 至少为真 1 次"),
    stateless<cross_limited<kCrossPairLabel>>("EVCrossPair", "ts", "event",
                                              "EVCrossPair($fast, $slow, max_overlap): 金叉 → 1, 死叉 → -1, 受 max_overlap 限制"),
};

}  // namespace

// The span views a namespace-level constant array, so it stays valid for the whole run.
std::span<const OperatorRegistration> event_registrations() { return kRecords; }

}  // namespace lirn
