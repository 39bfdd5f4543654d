// Momentum operators over TA-Lib functions: PPO, APO, ROCR, ROC, ROCP, MOM and BOP.
#pragma once
#include <span>

#include "expr/registration.h"

namespace lirn {

std::span<const OperatorRegistration> talib_momentum_registrations();

}  // namespace lirn
