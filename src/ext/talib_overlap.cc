#include "ext/talib_overlap.h"

#include <array>

#include "ext/talib_conventions.h"
#include "kernels/ta/adaptive.h"
#include "kernels/ta/average.h"
#include "kernels/ta/midpoint.h"
#include "kernels/ta/sar.h"

namespace lirn {

namespace {

using Kernel = ta::TaResult<ta::Series> (*)(std::span<const double>, std::size_t);

// One series and one period.
template <Kernel K, std::uint64_t DefaultPeriod>
Result<Value> one_period(std::string_view function, OperatorArgs args) {
  const Series x = args.series(0);
  const std::uint64_t period = ta_int_param(args, 1, DefaultPeriod);
  return talib_result(function, K(x.values(), period), x.size());
}

Result<Value> tema_op(const OperatorContext&, OperatorArgs args) { return one_period<ta::tema, 30>("TEMA", args); }
Result<Value> dema_op(const OperatorContext&, OperatorArgs args) { return one_period<ta::dema, 30>("DEMA", args); }
Result<Value> trima_op(const OperatorContext&, OperatorArgs args) { return one_period<ta::trima, 30>("TRIMA", args); }
Result<Value> kama_op(const OperatorContext&, OperatorArgs args) { return one_period<ta::kama, 30>("KAMA", args); }
Result<Value> wma_op(const OperatorContext&, OperatorArgs args) { return one_period<ta::wma, 30>("WMA", args); }
Result<Value> midpoint_op(const OperatorContext&, OperatorArgs args) {
  return one_period<ta::midpoint, 14>("MIDPOINT", args);
}

Result<Value> midprice_op(const OperatorContext&, OperatorArgs args) {
  const Series high = args.series(0);
  const Series low = args.series(1);
  const std::uint64_t period = ta_int_param(args, 2, 14);
  return talib_result("MIDPRICE", ta::midprice(high.values(), low.values(), period), high.size());
}

Result<Value> sar_op(const OperatorContext&, OperatorArgs args) {
  const Series high = args.series(0);
  const Series low = args.series(1);
  const double acceleration = ta_real_param(args, 2, 0.02);
  const double maximum = ta_real_param(args, 3, 0.2);
  return talib_result("SAR", ta::sar(high.values(), low.values(), acceleration, maximum), high.size());
}

Result<Value> sar_ext_op(const OperatorContext&, OperatorArgs args) {
  const Series high = args.series(0);
  const Series low = args.series(1);
  ta::SarSettings s;
  double* settings[] = {&s.start_value, &s.offset_on_reverse, &s.af_init_long, &s.af_long,
                        &s.af_max_long, &s.af_init_short,     &s.af_short,     &s.af_max_short};
  for (std::size_t k = 0; k < std::size(settings); ++k) *settings[k] = ta_real_param(args, 2 + k, 0.0);
  return talib_result("SAR_EXT", ta::sar_ext(high.values(), low.values(), s), high.size());
}

constexpr std::string_view kType = "talib";
constexpr std::string_view kCategory = "overlap";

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
