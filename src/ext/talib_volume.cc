// Volume and volatility operators: TSAd, TSObv, TSMfi, TSAdOsc, TSStdDev, TSTaVar, TSAtr and TSTrange.
#include <array>
#include <cmath>

#include "ext/registration_order.h"
#include "ext/talib_bar_operator.h"
#include "ext/talib_conventions.h"
#include "kernels/ta/volatility.h"
#include "kernels/ta/volume.h"

namespace lirn {

namespace {

// High, low, close and volume at positions 0 to 3.
struct Bars {
  // Used by AD, MFI and ADOSC; any parameters of those operators start at position 4.
  explicit Bars(const OperatorArgs& args)
      : high(args.series(0)), low(args.series(1)), close(args.series(2)), volume(args.series(3)) {}
  Series high, low, close, volume;
};

// Accumulation/distribution has no parameter and is aligned to the length of high.
Result<Value> ad_op(const OperatorContext&, OperatorArgs args) {
  const Bars b(args);
  return talib_result(
      "AD", ta::accumulation_distribution(b.high.values(), b.low.values(), b.close.values(), b.volume.values()),
      b.high.size());
}

// OBV takes only close and volume, at positions 0 and 1.
Result<Value> obv_op(const OperatorContext&, OperatorArgs args) {
  const Series close = args.series(0);
  const Series volume = args.series(1);
  return talib_result("OBV", ta::on_balance_volume(close.values(), volume.values()), close.size());
}

Result<Value> mfi_op(const OperatorContext&, OperatorArgs args) {
  const Bars b(args);
  // The period comes from position 4, after the four series, with default 14.
  const std::uint64_t period = ta_int_param(args, 4, 14);
  return talib_result("MFI",
                      ta::money_flow_index(b.high.values(), b.low.values(), b.close.values(), b.volume.values(),
                                           period),
                      b.high.size());
}

Result<Value> adosc_op(const OperatorContext&, OperatorArgs args) {
  const Bars b(args);
  // Fast (default 3) and slow (default 10) sit at positions 4 and 5.
  const std::uint64_t fast = ta_int_param(args, 4, 3);
  const std::uint64_t slow = ta_int_param(args, 5, 10);
  return talib_result("ADOSC",
                      ta::accumulation_distribution_oscillator(b.high.values(), b.low.values(), b.close.values(),
                                                               b.volume.values(), fast, slow),
                      b.high.size());
}

// Computed from the rolling variance here instead of through talib_result, so this operator never
// produces an error.
Result<Value> stddev_op(const OperatorContext&, OperatorArgs args) {
  const Series x = args.series(0);
  const std::uint64_t period = ta_int_param(args, 1, 5);
  const double nbdev = ta_real_param(args, 2, 1.0);
  ta::Series column = ta::rolling_population_variance(x.values(), period);
  for (double& v : column)
    if (!std::isnan(v)) v = v <= 0.0 ? 0.0 : std::sqrt(v) * nbdev;
  return number_result(std::move(column));
}

// Returns the raw rolling population variance, with the period at position 1 and default 5.
Result<Value> variance_op(const OperatorContext&, OperatorArgs args) {
  const Series x = args.series(0);
  const std::uint64_t period = ta_int_param(args, 1, 5);
  return number_result(ta::rolling_population_variance(x.values(), period));
}

// ATR with the fallback period 14, over high, low and close.
Result<Value> atr_op(const OperatorContext&, OperatorArgs args) {
  return bar_period_operator("ATR", args, 14, ta::atr);
}

// Instruments side by side when high, low and close are the series and the period, if any, follows them.
bool atr_lanes_op(OperatorArgs args, SeriesLanes series,
                  std::span<const std::span<double>> out) {
  // Returns false unless exactly three series are laid out; the period is read from position 3
  // with default 14.
  return series.size() == 3 && ta::atr_lanes(series[0], series[1], series[2], ta_int_param(args, 3, 14), out);
}

// True range has no period: three series, aligned to the length of high.
Result<Value> trange_op(const OperatorContext&, OperatorArgs args) {
  const Series high = args.series(0);
  const Series low = args.series(1);
  const Series close = args.series(2);
  return talib_result("TRANGE", ta::trange(high.values(), low.values(), close.values()), high.size());
}

constexpr std::string_view kType = "talib";

// TSAtr is registered with both a per-call function and a lanes function; the others have only a
// per-call function.
constexpr std::array kRecords{
    stateless<ad_op>("TSAd", kType, "volume", "TSAd($high, $low, $close, $vol): A/D 累积分配线"),
    stateless<obv_op>("TSObv", kType, "volume", "TSObv($close, $vol): OBV 能量潮"),
    stateless<mfi_op>("TSMfi", kType, "volume", "TSMfi($high, $low, $close, $vol, period=14): 资金流量指数"),
    stateless<adosc_op>("TSAdOsc", kType, "volume", "TSAdOsc($high, $low, $close, $vol, fast=3, slow=10): A/D 振荡器"),
    stateless<stddev_op>("TSStdDev", kType, "volatility", "TSStdDev($x, period=14, nbdev): TA-Lib 标准差"),
    stateless<variance_op>("TSTaVar", kType, "volatility", "TSTaVar($x, period=14): TA-Lib 方差"),
    stateless_lanes<atr_op, atr_lanes_op>("TSAtr", kType, "volatility",
                                          "TSAtr($high, $low, $close, period=14): ATR 平均真实波幅"),
    stateless<trange_op>("TSTrange", kType, "volatility", "TSTrange($high, $low, $close): 真实波幅(单期)"),
};

}  // namespace

std::span<const OperatorRegistration> talib_volume_registrations() { return kRecords; }

}  // namespace lirn
