// Compatibility pair, regression and element-wise operators: TSCovariance, TSCorr, TSRegBeta, TSRegResi, CSMaxN, CSMinN, CSPow, CSLog1P, CSFloor, CSSqrt.
#pragma once
#include <span>

#include "expr/registration.h"

namespace lirn {

std::span<const OperatorRegistration> compat_pair_records();

}  // namespace lirn
