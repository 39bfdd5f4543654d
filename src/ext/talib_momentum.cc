/*
 * Momentum operators (PPO, APO, ROCR, ROC, ROCP, MOM and BOP). Each one reads its series and
 * integer parameters from the call arguments and runs a kernel. It then hands the kernel's outcome
 * to talib_result, which turns it into a column as long as the input or into a "TALib {name}
 * error". Two templates share most of the work: oscillator binds a fast/slow kernel given as a
 * function pointer, and change binds a ta::Change kind into one rate-of-change kernel. kRecords
 * lists the registered operators, and talib_momentum_registrations hands them out.
 */
#include "ext/talib_momentum.h"

#include <array>

#include "ext/talib_bar_operator.h"
#include "ext/talib_conventions.h"
#include "kernels/ta/price_oscillator.h"
#include "kernels/ta/rate_of_change.h"

namespace lirn {

namespace {

using Oscillator = ta::TaResult<ta::Series> (*)(std::span<const double>, std::size_t, std::size_t);

// K is a compile-time function pointer, so PPO and APO each get their own instantiation that reads
// the same parameters. Fast comes from position 1 (default 12) and slow from position 2 (default
// 26). Neither read can fail: a fast of -3 or NaN reaches the kernel as 0. The result is aligned
// to the length of x.
template <Oscillator K>
Result<Value> oscillator(std::string_view function, OperatorArgs args) {
  const Series x = args.series(0);
  const std::uint64_t fast = ta_int_param(args, 1, 12);
  const std::uint64_t slow = ta_int_param(args, 2, 26);
  return talib_result(function, K(x.values(), fast, slow), x.size());
}

Result<Value> ppo_op(const OperatorContext&, OperatorArgs args) { return oscillator<ta::ppo>("PPO", args); }
Result<Value> apo_op(const OperatorContext&, OperatorArgs args) { return oscillator<ta::apo>("APO", args); }

// All four kinds share the fallback period 10. Kind is baked into the lambda, so the lambda
// captures nothing and only receives the series and the period.
template <ta::Change Kind>
Result<Value> change(std::string_view function, OperatorArgs args) {
  return series_period_operator(function, args, 10, [](auto x, std::size_t p) { return ta::change(x, p, Kind); });
}

Result<Value> rocr_op(const OperatorContext&, OperatorArgs args) { return change<ta::Change::Rocr>("ROCR", args); }
Result<Value> roc_op(const OperatorContext&, OperatorArgs args) { return change<ta::Change::Roc>("ROC", args); }
Result<Value> rocp_op(const OperatorContext&, OperatorArgs args) { return change<ta::Change::Rocp>("ROCP", args); }
Result<Value> mom_op(const OperatorContext&, OperatorArgs args) { return change<ta::Change::Mom>("MOM", args); }

// Four series at positions 0 to 3 with no parameter. The output column is aligned to the length of
// open.
Result<Value> bop_op(const OperatorContext&, OperatorArgs args) {
  const Series open = args.series(0);
  const Series high = args.series(1);
  const Series low = args.series(2);
  const Series close = args.series(3);
  return talib_result("BOP", ta::bop(open.values(), high.values(), low.values(), close.values()), open.size());
}

constexpr std::string_view kType = "talib";
constexpr std::string_view kCategory = "momentum";

// Each entry pairs the operator name seen in expressions with its function, the type "talib", the
// category "momentum" and the help text.
constexpr std::array kRecords{
    stateless<ppo_op>("TSPpo", kType, kCategory, "TSPpo($x, fast=12, slow=26): 百分比价格振荡器"),
    stateless<apo_op>("TSApo", kType, kCategory, "TSApo($x, fast=12, slow=26): 绝对价格振荡器"),
    stateless<rocr_op>("TSRocR", kType, kCategory, "TSRocR($x, period): ROC 比率 x/x[n]"),
    stateless<roc_op>("TSRoc", kType, kCategory, "TSRoc($x, period): 变化率 (x-x[n])/x[n]*100"),
    stateless<rocp_op>("TSRocP", kType, kCategory, "TSRocP($x, period): ROC 百分比"),
    stateless<mom_op>("TSMom", kType, kCategory, "TSMom($x, period=10): 动量 x[i]-x[i-period]"),
    stateless<bop_op>("TSBop", kType, kCategory, "TSBop($open, $high, $low, $close): 力量平衡"),
};

}  // namespace

// The span views a namespace-scope constexpr array, so it stays valid for the whole program.
std::span<const OperatorRegistration> talib_momentum_registrations() { return kRecords; }

}  // namespace lirn
