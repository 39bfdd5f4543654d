// Operators over multi-output indicators (BBANDS, STOCH, AROON, MACD, MAMA), each run once per key
// through the thread's IndicatorCache.
#pragma once
#include <cstddef>
#include <span>

#include "data/value.h"
#include "expr/registration.h"
#include "ext/conventions.h"

namespace lirn {

// Output k of the indicator over the call's argument values, a new double-precision array as long as the
// first series. Never an error: a run the indicator refuses is stored and returned as all NaN. A
// missing series faults before the cache is touched.
Value bbands_output(const OperatorArgs& args, std::size_t k);
Value stoch_output(const OperatorArgs& args, std::size_t k);
Value aroon_output(const OperatorArgs& args, std::size_t k);
Value macd_output(const OperatorArgs& args, std::size_t k);
Value mama_output(const OperatorArgs& args, std::size_t k);

std::span<const OperatorRegistration> talib_multi_registrations();

}  // namespace lirn
