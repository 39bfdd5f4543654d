/*
 * Holds the positional argument readers. OperatorArgs hands each position to a Series, which views
 * a number array or copies any other value into a column, or to parse_window. Any position past
 * the supplied count faults.
 */
#include "ext/conventions.h"

#include <cmath>

#include "common/fault.h"
#include "common/format.h"
#include "common/saturate.h"

namespace lirn {

Series::Series(const Value& value) {
  if (value.kind() == Value::Kind::Array) {
    view_ = value.array();
  } else {
    owned_ = value.to_vec();
    view_ = owned_;
  }
}

double Series::at(std::size_t i) const {
  if (i >= view_.size()) index_fault(view_.size(), i);
  return view_[i];
}

Result<std::int32_t> parse_window(const Value& value) {
  auto v = value.get_f64(0);
  if (!v) return fail(v.error());
  const double w = *v;
  // -0.0 passes this check, because it does not compare below 0.0.
  if (!std::isfinite(w) || w < 0.0) {
    return fail(FactorError::argument("operator", fmt("window must be a finite non-negative number, got {}", w)));
  }
  return sat_i32(w);
}

const Value& OperatorArgs::at(std::size_t pos) const {
  if (pos >= values_.size()) index_fault(values_.size(), pos);
  return values_[pos];
}

Result<double> OperatorArgs::scalar(std::size_t pos) const { return at(pos).get_f64(0); }

Result<double> OperatorArgs::scalar_or(std::size_t pos, double fallback) const {
  // A supplied position that fails to read returns its own error; the fallback is used only for a
  // position past the end.
  return has(pos) ? scalar(pos) : Result<double>(fallback);
}

Result<std::int32_t> OperatorArgs::window_or(std::size_t pos, std::int32_t fallback) const {
  return has(pos) ? window(pos) : Result<std::int32_t>(fallback);
}

}  // namespace lirn
