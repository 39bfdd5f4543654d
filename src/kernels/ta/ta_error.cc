/*
 * Builds the three kinds of TaError through one private constructor that stores two counts and
 * three strings, leaving the unused ones 0 or empty so the defaulted equality compares like errors
 * alike. text and debug render the same fields as library text or a structural form. The shared
 * helpers build the usual refusals from a period or a look-back and make the all-NaN starting
 * series.
 */
#include "kernels/ta/ta_error.h"

#include <cmath>

#include "common/format.h"

namespace lirn::ta {

TaError TaError::too_short(std::size_t need, std::size_t got) { return TaError(Kind::TooShort, need, got, {}, {}, {}); }

TaError TaError::invalid_parameter(std::string name, std::string value, std::string rule) {
  return TaError(Kind::InvalidParameter, 0, 0, std::move(name), std::move(value), std::move(rule));
}

TaError TaError::length_mismatch(std::size_t expected, std::size_t got) {
  return TaError(Kind::LengthMismatch, expected, got, {}, {}, {});
}

std::string TaError::text() const {
  switch (kind_) {
    case Kind::TooShort:
      return fmt("input data too short: need at least {} elements, got {}", first_, second_);
    case Kind::InvalidParameter:
      return fmt("invalid parameter: {} = {} ({})", name_, value_, rule_);
    case Kind::LengthMismatch:
      return fmt("input length mismatch: expected {}, got {}", first_, second_);
  }
  // Reached only for a kind value outside the enum.
  return {};
}

std::string TaError::debug() const {
  switch (kind_) {
    case Kind::TooShort:
      return fmt("TooShort { need: {}, got: {} }", first_, second_);
    case Kind::InvalidParameter:
      return fmt("InvalidParameter { name: \"{}\", value: \"{}\", rule: \"{}\" }", name_, value_, rule_);
    case Kind::LengthMismatch:
      return fmt("LengthMismatch { expected: {}, got: {} }", first_, second_);
  }
  return {};
}

// Period 1 with minimum 2 gives rule "must be >= 2", with the suffix appended.
TaError period_below(std::size_t period, std::size_t minimum, const char* suffix) {
  return TaError::invalid_parameter("timeperiod", std::to_string(period), fmt("must be >= {}{}", minimum, suffix));
}

// Look-back 4 needs 5 rows; sat_add keeps an absurd look-back from wrapping to 0.
TaError too_short_error(std::size_t lookback, std::size_t n) { return TaError::too_short(sat_add(lookback, 1), n); }

Series nan_series(std::size_t n) { return Series(n, std::nan("")); }

}  // namespace lirn::ta
