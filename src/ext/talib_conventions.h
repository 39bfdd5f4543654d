// The wrapper shared by the operators over TA-Lib functions: parameters that never fail, alignment, errors.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "data/value.h"
#include "ext/conventions.h"
#include "kernels/ta/ta_error.h"

namespace lirn {

// Parameters of a TA operator never make it fail: an absent position, or one whose value cannot be
// read (an empty array), gives the compiled default.

// Periods: NaN and negative values give 0, values of 2^64 or more the largest count, others truncate.
std::uint64_t ta_int_param(const OperatorArgs& args, std::size_t pos, std::uint64_t fallback);
// Band widths, accelerations, limits: the value as read, NaN and infinities included.
double ta_real_param(const OperatorArgs& args, std::size_t pos, double fallback);
// A moving-average type code saturated to 32 bits, before codes outside 1..8 are taken as 0.
std::int32_t ta_ma_type_code(const OperatorArgs& args, std::size_t pos, std::int32_t fallback);

// A vector shorter than n gets n - size NaN in front; one at least n long is handed on untouched.
std::vector<double> pad_front_nan(std::vector<double> values, std::size_t n);

// Eval("TALib {function} error: {library text}").
FactorError talib_error(std::string_view function, const ta::TaError& error);

// A single-output indicator's outcome as the operator's result: the column aligned to n rows, or the
// "TALib {} error: {}" of its refusal.
Result<Value> talib_result(std::string_view function, ta::TaResult<ta::Series> outcome, std::size_t n);

}  // namespace lirn
