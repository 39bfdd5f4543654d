// The shapes shared by TA operators over one, two or three series followed by a period.
#pragma once
#include <cstdint>
#include <string_view>

#include "ext/talib_conventions.h"

namespace lirn {

// Reads one series (position 0) and the period (position 1, `fallback` when absent or unreadable), runs
// kernel(series, period) and aligns its column to the series' length.
template <class Kernel>
Result<Value> series_period_operator(std::string_view function, const OperatorArgs& args, std::uint64_t fallback,
                                     Kernel kernel) {
  const Series x = args.series(0);
  const std::uint64_t period = ta_int_param(args, 1, fallback);
  return talib_result(function, kernel(x.values(), period), x.size());
}

// Reads high, low and close (positions 0 to 2) and the period (position 3, `fallback` when absent or
// unreadable), runs kernel(high, low, close, period) and aligns its column to high's length.
template <class Kernel>
Result<Value> bar_period_operator(std::string_view function, const OperatorArgs& args, std::uint64_t fallback,
                                  Kernel kernel) {
  const Series high = args.series(0);
  const Series low = args.series(1);
  const Series close = args.series(2);
  const std::uint64_t period = ta_int_param(args, 3, fallback);
  return talib_result(function, kernel(high.values(), low.values(), close.values(), period), high.size());
}

// Reads two series (positions 0 and 1) and the period (position 2), runs kernel(first, second, period)
// and aligns its column to the first series' length.
template <class Kernel>
Result<Value> pair_period_operator(std::string_view function, const OperatorArgs& args, std::uint64_t fallback,
                                   Kernel kernel) {
  const Series first = args.series(0);
  const Series second = args.series(1);
  const std::uint64_t period = ta_int_param(args, 2, fallback);
  return talib_result(function, kernel(first.values(), second.values(), period), first.size());
}

}  // namespace lirn
