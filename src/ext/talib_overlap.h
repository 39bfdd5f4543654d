// Overlap-study operators over TA-Lib functions: TEMA, DEMA, TRIMA, KAMA, WMA, MIDPOINT, MIDPRICE, SAR, SAREXT.
#pragma once
#include <span>

#include "expr/registration.h"

namespace lirn {

std::span<const OperatorRegistration> talib_overlap_registrations();

}  // namespace lirn
