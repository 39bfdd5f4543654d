// Directional movement operators: TSPlusDm, TSMinusDm, TSPlusDi, TSMinusDi, TSDx and TSAdx.
#include <array>

#include "ext/registration_order.h"
#include "ext/talib_bar_operator.h"
#include "ext/talib_conventions.h"
#include "kernels/ta/directional.h"

namespace lirn {

namespace {

// The fallback period handed to all six operators below when no readable period argument is given.
constexpr std::uint64_t kPeriod = 14;

// D is fixed at compile time, so one template serves both +DM and -DM. The lambda receives the two
// series and the period, and forwards D alongside them.
template <ta::Direction D>
Result<Value> movement(std::string_view function, OperatorArgs args) {
  return pair_period_operator(function, args, kPeriod, [](auto h, auto l, std::size_t p) {
    return ta::directional_movement(D, h, l, p);
  });
}

// This is the three-series counterpart of movement: high, low and close go to the directional
// indicator kernel together with D.
template <ta::Direction D>
Result<Value> indicator(std::string_view function, OperatorArgs args) {
  return bar_period_operator(function, args, kPeriod, [](auto h, auto l, auto c, std::size_t p) {
    return ta::directional_indicator(D, h, l, c, p);
  });
}

// The string passed in is the TA-Lib function name, not the registered operator name (TSMinusDm).
Result<Value> minus_dm_op(const OperatorContext&, OperatorArgs args) {
  return movement<ta::Direction::Minus>("MINUS_DM", args);
}
Result<Value> plus_dm_op(const OperatorContext&, OperatorArgs args) {
  return movement<ta::Direction::Plus>("PLUS_DM", args);
}
Result<Value> minus_di_op(const OperatorContext&, OperatorArgs args) {
  return indicator<ta::Direction::Minus>("MINUS_DI", args);
}
Result<Value> plus_di_op(const OperatorContext&, OperatorArgs args) {
  return indicator<ta::Direction::Plus>("PLUS_DI", args);
}
Result<Value> dx_op(const OperatorContext&, OperatorArgs args) {
  // DX and ADX need no direction, so their kernels are passed directly instead of through a
  // lambda.
  return bar_period_operator("DX", args, kPeriod, ta::directional_index);
}
Result<Value> adx_op(const OperatorContext&, OperatorArgs args) {
  return bar_period_operator("ADX", args, kPeriod, ta::average_directional_index);
}

constexpr std::string_view kType = "talib";
constexpr std::string_view kCategory = "momentum";

// The "period=14" in each help text matches kPeriod. The type and category are shared by all
// entries.
constexpr std::array kRecords{
    stateless<minus_dm_op>("TSMinusDm", kType, kCategory, "TSMinusDm($high, $low, period=14): -DM 下降方向移动"),
    stateless<plus_dm_op>("TSPlusDm", kType, kCategory, "TSPlusDm($high, $low, period=14): +DM 上升方向移动"),
    stateless<minus_di_op>("TSMinusDi", kType, kCategory, "TSMinusDi($high, $low, $close, period=14): -DI 下降方向指标"),
    stateless<plus_di_op>("TSPlusDi", kType, kCategory, "TSPlusDi($high, $low, $close, period=14): +DI 上升方向指标"),
    stateless<dx_op>("TSDx", kType, kCategory, "TSDx($high, $low, $close, period=14): 方向指数"),
    stateless<adx_op>("TSAdx", kType, kCategory, "TSAdx($high, $low, $close, period=14): ADX 平均方向指数"),
};

}  // namespace

// Returns a view over the static table, which is valid for the whole program.
std::span<const OperatorRegistration> talib_dm_registrations() { return kRecords; }

}  // namespace lirn
