/*
 * Overlap-study operators. Seven of them go through the shared series and pair period helpers with
 * their fallbacks: 30 for TEMA, DEMA, TRIMA, KAMA and WMA, and 14 for MIDPOINT and MIDPRICE. SAR
 * and SAREXT read their real parameters themselves and hand the kernel outcome to talib_result.
 * talib_result aligns the column to the length of the high series or reports the kernel's refusal
 * as an error.
 */
#include "ext/talib_overlap.h"

#include <array>

#include "ext/talib_bar_operator.h"
#include "ext/talib_conventions.h"
#include "kernels/ta/adaptive.h"
#include "kernels/ta/average.h"
#include "kernels/ta/midpoint.h"
#include "kernels/ta/sar.h"

namespace lirn {

namespace {

// Each moving average passes its kernel directly and differs only in name and kernel.
Result<Value> tema_op(const OperatorContext&, OperatorArgs args) {
  return series_period_operator("TEMA", args, 30, ta::tema);
}
Result<Value> dema_op(const OperatorContext&, OperatorArgs args) {
  return series_period_operator("DEMA", args, 30, ta::dema);
}
Result<Value> trima_op(const OperatorContext&, OperatorArgs args) {
  return series_period_operator("TRIMA", args, 30, ta::trima);
}
Result<Value> kama_op(const OperatorContext&, OperatorArgs args) {
  return series_period_operator("KAMA", args, 30, ta::kama);
}
Result<Value> wma_op(const OperatorContext&, OperatorArgs args) {
  return series_period_operator("WMA", args, 30, ta::wma);
}
// MIDPOINT works on one series and MIDPRICE on high and low, both with fallback 14.
Result<Value> midpoint_op(const OperatorContext&, OperatorArgs args) {
  return series_period_operator("MIDPOINT", args, 14, ta::midpoint);
}

Result<Value> midprice_op(const OperatorContext&, OperatorArgs args) {
  return pair_period_operator("MIDPRICE", args, 14, ta::midprice);
}

// Acceleration (position 2, default 0.02) and maximum (position 3, default 0.2) are passed on as
// read, so NaN or infinity reaches the kernel.
Result<Value> sar_op(const OperatorContext&, OperatorArgs args) {
  const Series high = args.series(0);
  const Series low = args.series(1);
  const double acceleration = ta_real_param(args, 2, 0.02);
  const double maximum = ta_real_param(args, 3, 0.2);
  return talib_result("SAR", ta::sar(high.values(), low.values(), acceleration, maximum), high.size());
}

// SAREXT takes eight real settings at positions 2 to 9, each with fallback 0.0.
Result<Value> sar_ext_op(const OperatorContext&, OperatorArgs args) {
  const Series high = args.series(0);
  const Series low = args.series(1);
  ta::SarSettings s;
  // The k-th pointer is filled from position 2 + k, so position 4 sets af_init_long and position 9
  // sets af_max_short. Reordering this array changes which argument sets which field.
  double* settings[] = {&s.start_value, &s.offset_on_reverse, &s.af_init_long, &s.af_long,
                        &s.af_max_long, &s.af_init_short,     &s.af_short,     &s.af_max_short};
  for (std::size_t k = 0; k < std::size(settings); ++k) *settings[k] = ta_real_param(args, 2 + k, 0.0);
  return talib_result("SAR_EXT", ta::sar_ext(high.values(), low.values(), s), high.size());
}

constexpr std::string_view kType = "talib";
constexpr std::string_view kCategory = "overlap";

// Note that the TSTaWma name differs from the bare WMA name used in the kernel call.
constexpr std::array kRecords{
    stateless<tema_op>("TSTema", kType, kCategory, "TsTema($x, period=30): TEMA 三重指数移动平均"),
    stateless<dema_op>("TSDema", kType, kCategory, "TsDema($x, period=30): DEMA 双重指数移动平均"),
    stateless<trima_op>("TSTrima", kType, kCategory, "TsTrima($x, period=30): 三角移动平均"),
    stateless<kama_op>("TSKama", kType, kCategory, "TsKama($x, period=30): KAMA 自适应移动平均"),
    stateless<wma_op>("TSTaWma", kType, kCategory, "TsTaWma($x, period=14): TA-Lib 加权移动平均"),
    stateless<midpoint_op>("TSMidPoint", kType, kCategory, "TsMidPoint($x, period=14): (Max+Min)/2"),
    stateless<midprice_op>("TSMidPrice", kType, kCategory, "TSMidPrice($high, $low, period=14): (最高+最低)/2"),
    stateless<sar_op>("TSSar", kType, kCategory, "TSSar($high, $low, accel=0.02, max=0.2): 抛物线 SAR"),
    stateless<sar_ext_op>("TSSarExt", kType, kCategory, "TSSarExt($high, $low, ...): 扩展 SAR"),
};

}  // namespace

std::span<const OperatorRegistration> talib_overlap_registrations() { return kRecords; }

}  // namespace lirn
