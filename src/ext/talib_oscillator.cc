// Oscillator operators: TSRsi, TSCmo, TSCci, TSTrix and TSAroonOsc.
#include <array>

#include "ext/registration_order.h"
#include "ext/talib_bar_operator.h"
#include "ext/talib_conventions.h"
#include "kernels/ta/oscillator.h"

namespace lirn {

namespace {

// RSI with the fallback period 14, computed by the rsi_flat_high kernel.
Result<Value> rsi_op(const OperatorContext&, OperatorArgs args) {
  return series_period_operator("RSI", args, 14, ta::rsi_flat_high);
}
// Instruments side by side when the series comes first and the period, if any, follows it.
bool rsi_lanes_op(OperatorArgs args, SeriesLanes series,
                  std::span<const std::span<double>> out) {
  // Returns false for any layout other than exactly one series; otherwise it returns what the lane
  // kernel reports. The period is read from position 1 with default 14.
  return series.size() == 1 && ta::rsi_flat_high_lanes(series[0], ta_int_param(args, 1, 14), out);
}
// CMO with the fallback period 14.
Result<Value> cmo_op(const OperatorContext&, OperatorArgs args) { return series_period_operator("CMO", args, 14, ta::cmo); }
// TRIX defaults to 30, unlike the other oscillators here, which use 14.
Result<Value> trix_op(const OperatorContext&, OperatorArgs args) {
  return series_period_operator("TRIX", args, 30, ta::trix);
}

// CCI reads high, low and close as three series and the period after them.
Result<Value> cci_op(const OperatorContext&, OperatorArgs args) {
  return bar_period_operator("CCI", args, 14, ta::cci);
}

// The Aroon oscillator takes only high and low, then the period.
Result<Value> aroon_osc_op(const OperatorContext&, OperatorArgs args) {
  return pair_period_operator("AROONOSC", args, 14, ta::aroon_oscillator);
}

constexpr std::string_view kType = "talib";
constexpr std::string_view kCategory = "momentum";

// TSRsi is the only entry here registered with both a per-call function and a lanes function.
constexpr std::array kRecords{
    stateless_lanes<rsi_op, rsi_lanes_op>("TSRsi", kType, kCategory, "TSRsi($x, period=14): RSI 相对强弱指数"),
    stateless<cmo_op>("TSCmo", kType, kCategory, "TSCmo($x, period=14): Chande 动量振荡器"),
    stateless<cci_op>("TSCci", kType, kCategory, "TSCci($high, $low, $close, period=14): 商品通道指数"),
    stateless<trix_op>("TSTrix", kType, kCategory, "TSTrix($x, period=30): 三重 EMA 变化率"),
    stateless<aroon_osc_op>("TSAroonOsc", kType, kCategory, "TSAroonOsc($high, $low, period=14): Aroon 振荡器"),
};

}  // namespace

std::span<const OperatorRegistration> talib_oscillator_registrations() { return kRecords; }

}  // namespace lirn
