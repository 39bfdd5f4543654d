/*
 * Multi-output indicators run through a per-thread IndicatorCache, so operators that read
 * different outputs of one indicator over the same inputs and parameters share a single run. Each
 * *_output function turns its series arguments into array Values with cached_series and reads its
 * parameters with the ta_* readers, which never fail. It then builds an IndicatorKey from the
 * indicator name, the series Values and the parameters encoded as 64-bit integers, and asks
 * cached_output for output k. On a miss the lambda runs the kernel, and outputs_of pads every line
 * to the series length. output_op then makes one registered operator for each pair of function and
 * output index.
 */
#include "ext/talib_multi.h"

#include <array>
#include <bit>

#include "common/fault.h"
#include "ext/indicator_cache.h"
#include "ext/talib_conventions.h"
#include "kernels/ta/adaptive.h"
#include "kernels/ta/aroon.h"
#include "kernels/ta/bands.h"
#include "kernels/ta/macd.h"
#include "kernels/ta/stoch.h"

namespace lirn {

namespace {

// A series argument as a number array the cache entry can hold on to: number arrays as they are,
// any other value converted into a new shared column.
Value cached_series(const OperatorArgs& args, std::size_t pos) {
  // An argument that is already an array is kept as the same Value, so the key refers to the
  // caller's data. Any other value is copied into a new column.
  const Value& v = args.at(pos);
  return v.kind() == Value::Kind::Array ? v : Value::from_vec(v.to_vec());
}

// Converting u64 to i64 is one-to-one, so distinct periods still give distinct keys; for example,
// 2^64 - 1 becomes -1.
std::int64_t int_key(std::uint64_t v) { return static_cast<std::int64_t>(v); }
// Uses the exact bit pattern instead of a rounded value, so 0.0 and -0.0 get different keys, while
// equal doubles always give equal keys.
std::int64_t real_key(double v) { return std::bit_cast<std::int64_t>(v); }

// Every output as long as n: the run's outputs (the members `lines` of its result, in the indicator's
// output order) front-padded, or n NaN per output (one shared array) when it was refused.
template <class Lines, class... Line>
IndicatorOutputs outputs_of(ta::TaResult<Lines> run, std::size_t n, Line... lines) {
  // The number of NaN outputs equals the number of member pointers passed, so a refused BBANDS run
  // still yields three outputs and any k valid on success stays valid.
  if (!run) return IndicatorOutputs(sizeof...(lines), number_result(ta::nan_series(n)));
  // Each member pointer picks one line out of the moved result, so the lines come out in argument
  // order and are moved rather than copied before padding.
  return IndicatorOutputs{number_result(pad_front_nan(std::move((*run).*lines), n))...};
}

// Looks the run up in the calling thread's cache (running it on a miss) and hands out output k.
template <class Run>
Value cached_output(IndicatorKey key, std::size_t k, Run run) {
  // The cache belongs to the calling thread, so two threads never share entries.
  IndicatorCache& cache = thread_indicator_cache();
  // acquire is paired with release on every way out of this function, including an early exit from
  // get_or_run or checked_at.
  struct Use {
    IndicatorCache& cache;
    explicit Use(IndicatorCache& c) : cache(c) { cache.acquire(); }
    ~Use() { cache.release(); }
  } use(cache);
  // The run is invoked only when the key is missing; the stored outputs are then indexed by k.
  return checked_at(cache.get_or_run(std::move(key), run), k);
}

}  // namespace

Value bbands_output(const OperatorArgs& args, std::size_t k) {
  Value x = cached_series(args, 0);
  const std::uint64_t period = ta_int_param(args, 1, 5);
  const double up = ta_real_param(args, 2, 2.0);
  const double down = ta_real_param(args, 3, 2.0);
  // The span views x's array, which stays alive in x while the lambda (captured by reference) runs
  // inside cached_output.
  const auto series = x.array();
  // The key holds period, up and down in that order; any change to a parameter yields a different
  // cache entry.
  IndicatorKey key{"bbands", {x}, {int_key(period), real_key(up), real_key(down)}};
  return cached_output(std::move(key), k, [&] {
    return outputs_of(ta::bbands(series, period, up, down), series.size(), &ta::Bands::upper, &ta::Bands::middle,
                      &ta::Bands::lower);
  });
}

Value stoch_output(const OperatorArgs& args, std::size_t k) {
  Value high = cached_series(args, 0);
  Value low = cached_series(args, 1);
  Value close = cached_series(args, 2);
  ta::StochParams p;
  p.fast_k = ta_int_param(args, 3, 5);
  p.slow_k = ta_int_param(args, 4, 3);
  // The key stores the raw type codes, not the mapped MA types, so it follows exactly what the
  // caller passed.
  const std::int32_t k_ma = ta_ma_type_code(args, 5, 0);
  p.slow_k_ma = ta::ma_type_from(k_ma);
  p.slow_d = ta_int_param(args, 6, 3);
  const std::int32_t d_ma = ta_ma_type_code(args, 7, 0);
  p.slow_d_ma = ta::ma_type_from(d_ma);
  const auto h = high.array(), l = low.array(), c = close.array();
  IndicatorKey key{"stoch",
                   {high, low, close},
                   {int_key(p.fast_k), int_key(p.slow_k), k_ma, int_key(p.slow_d), d_ma}};
  return cached_output(std::move(key), k, [&] {
    // Output 0 is slow %K and output 1 is slow %D, aligned to the length of high.
    return outputs_of(ta::stoch(h, l, c, p), h.size(), &ta::StochLines::slow_k, &ta::StochLines::slow_d);
  });
}

Value aroon_output(const OperatorArgs& args, std::size_t k) {
  Value high = cached_series(args, 0);
  Value low = cached_series(args, 1);
  // A single period at position 2, default 14; the up and down lines come out as outputs 0 and 1.
  const std::uint64_t period = ta_int_param(args, 2, 14);
  const auto h = high.array(), l = low.array();
  IndicatorKey key{"aroon", {high, low}, {int_key(period)}};
  return cached_output(std::move(key), k, [&] {
    return outputs_of(ta::aroon(h, l, period), h.size(), &ta::AroonLines::up, &ta::AroonLines::down);
  });
}

Value macd_output(const OperatorArgs& args, std::size_t k) {
  Value x = cached_series(args, 0);
  const std::uint64_t fast = ta_int_param(args, 1, 12);
  const std::uint64_t slow = ta_int_param(args, 2, 26);
  // Defaults 12, 26 and 9; outputs 0, 1 and 2 are the MACD line, the signal line and the
  // histogram.
  const std::uint64_t signal = ta_int_param(args, 3, 9);
  const auto series = x.array();
  IndicatorKey key{"macd", {x}, {int_key(fast), int_key(slow), int_key(signal)}};
  return cached_output(std::move(key), k, [&] {
    return outputs_of(ta::macd(series, fast, slow, signal), series.size(), &ta::MacdLines::line, &ta::MacdLines::signal,
                      &ta::MacdLines::histogram);
  });
}

Value mama_output(const OperatorArgs& args, std::size_t k) {
  Value x = cached_series(args, 0);
  // Both limits are real values keyed by their bits, so 0.5 and 0.50000000001 are cached
  // separately.
  const double fast = ta_real_param(args, 1, 0.5);
  const double slow = ta_real_param(args, 2, 0.05);
  const auto series = x.array();
  IndicatorKey key{"mama", {x}, {real_key(fast), real_key(slow)}};
  return cached_output(std::move(key), k, [&] {
    return outputs_of(ta::mama(series, fast, slow), series.size(), &ta::MamaLines::mama, &ta::MamaLines::fama);
  });
}

namespace {

using OutputFn = Value (*)(const OperatorArgs&, std::size_t);

// F and K are fixed at compile time, so every registered output is its own plain function. F
// returns a Value, so this wrapper never produces an error.
template <OutputFn F, std::size_t K>
Result<Value> output_op(const OperatorContext&, OperatorArgs args) {
  return F(args, K);
}

constexpr std::string_view kType = "talib";

// The K in each entry must match the order of the member pointers given to outputs_of in the
// matching *_output function.
constexpr std::array kRecords{
    stateless<output_op<bbands_output, 0>>("TSBbUp", kType, "overlap",
                                           "TSBbUp($x, period, nbdevup, nbdevdn, matype): 布林带上轨"),
    stateless<output_op<bbands_output, 1>>("TSBbMid", kType, "overlap",
                                           "TSBbMid($x, period, nbdevup, nbdevdn, matype): 布林带中轨"),
    stateless<output_op<bbands_output, 2>>("TSBbLow", kType, "overlap",
                                           "TSBbLow($x, period, nbdevup, nbdevdn, matype): 布林带下轨"),
    stateless<output_op<stoch_output, 0>>("TSStochK", kType, "momentum",
                                          "TSStochK($high, $low, $close, period, k, k_ma, d, d_ma): 随机指标 %K"),
    stateless<output_op<stoch_output, 1>>("TSStochD", kType, "momentum",
                                          "TSStochD($high, $low, $close, period, k, k_ma, d, d_ma): 随机指标 %D"),
    stateless<output_op<aroon_output, 0>>("TSAroonUp", kType, "momentum", "TSAroonUp($high, $low, period=14): Aroon Up"),
    stateless<output_op<aroon_output, 1>>("TSAroonDown", kType, "momentum",
                                          "TSAroonDown($high, $low, period=14): Aroon Down"),
    stateless<output_op<macd_output, 0>>("TSMacd", kType, "momentum", "TSMacd($x, fast=12, slow=26, signal=9): MACD 线"),
    stateless<output_op<macd_output, 1>>("TSMacdSig", kType, "momentum",
                                         "TSMacdSig($x, fast=12, slow=26, signal=9): MACD 信号线"),
    stateless<output_op<macd_output, 2>>("TSMacdHist", kType, "momentum",
                                         "TSMacdHist($x, fast=12, slow=26, signal=9): MACD 柱状图"),
    stateless<output_op<mama_output, 0>>("TSMama", kType, "overlap", "TSMama($x, fast=0.5, slow=0.05): MESA 自适应均线"),
    stateless<output_op<mama_output, 1>>("TSFama", kType, "overlap", "TSFama($x, fast=0.5, slow=0.05): MAMA 跟随线"),
};

}  // namespace

// Returns a view over the static table.
std::span<const OperatorRegistration> talib_multi_registrations() { return kRecords; }

}  // namespace lirn
