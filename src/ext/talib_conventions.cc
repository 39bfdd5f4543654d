/*
 * Shared helpers for the TA operators: reading optional numeric parameters with fallbacks, and
 * turning a TA kernel's result into an operator result. A parameter position that is absent or
 * fails to read takes the fallback instead of raising an error. Kernel columns shorter than the
 * input are padded with leading NaN so that each output lines up with its input row.
 */
#include "ext/talib_conventions.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "common/format.h"
#include "common/saturate.h"

namespace lirn {

namespace {

// The value at index 0 of a supplied position, or nothing for an absent or unreadable one.
std::optional<double> read_param(const OperatorArgs& args, std::size_t pos) {
  if (!args.has(pos)) return std::nullopt;
  auto v = args.scalar(pos);
  if (!v) return std::nullopt;
  return *v;
}

}  // namespace

std::uint64_t ta_int_param(const OperatorArgs& args, std::size_t pos, std::uint64_t fallback) {
  const auto v = read_param(args, pos);
  return v ? sat_u64(*v) : fallback;
}

double ta_real_param(const OperatorArgs& args, std::size_t pos, double fallback) {
  return read_param(args, pos).value_or(fallback);
}

std::int32_t ta_ma_type_code(const OperatorArgs& args, std::size_t pos, std::int32_t fallback) {
  const auto v = read_param(args, pos);
  return v ? sat_i32(*v) : fallback;
}

std::vector<double> pad_front_nan(std::vector<double> values, std::size_t n) {
  if (values.size() >= n) return values;
  // With three values and n 5 the result is [NaN, NaN, v0, v1, v2]; a column already as long as n,
  // or longer, is returned unchanged.
  std::vector<double> out(n, std::nan(""));
  std::copy(values.begin(), values.end(), out.begin() + static_cast<std::ptrdiff_t>(n - values.size()));
  return out;
}

FactorError talib_error(std::string_view function, const ta::TaError& error) {
  return FactorError::eval(fmt("TALib {} error: {}", function, error.text()));
}

Result<Value> talib_result(std::string_view function, ta::TaResult<ta::Series> outcome, std::size_t n) {
  if (!outcome) return fail(talib_error(function, outcome.error()));
  return number_result(pad_front_nan(std::move(*outcome), n));
}

}  // namespace lirn
