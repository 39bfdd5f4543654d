// TaError: how a technical-analysis kernel refuses its input (too short, bad parameter, length mismatch).
#pragma once
#include <cstddef>
#include <expected>
#include <limits>
#include <string>
#include <vector>

namespace lirn::ta {

class TaError {
public:
  enum class Kind { TooShort, InvalidParameter, LengthMismatch };

  // "input data too short: need at least {need} elements, got {got}"
  static TaError too_short(std::size_t need, std::size_t got);
  // "invalid parameter: {name} = {value} ({rule})"; value is already decimal text.
  static TaError invalid_parameter(std::string name, std::string value, std::string rule);
  // "input length mismatch: expected {expected}, got {got}"
  static TaError length_mismatch(std::size_t expected, std::size_t got);

  Kind kind() const { return kind_; }
  bool is_too_short() const { return kind_ == Kind::TooShort; }
  std::size_t need() const { return first_; }
  std::size_t got() const { return second_; }
  const std::string& name() const { return name_; }
  const std::string& value() const { return value_; }
  const std::string& rule() const { return rule_; }

  // The library text that operators put after "TALib {} error: ".
  std::string text() const;
  // Structural form, e.g. TooShort { need: 5, got: 3 }.
  std::string debug() const;

  bool operator==(const TaError&) const = default;

private:
  TaError(Kind kind, std::size_t first, std::size_t second, std::string name, std::string value, std::string rule)
      : kind_(kind), first_(first), second_(second), name_(std::move(name)), value_(std::move(value)),
        rule_(std::move(rule)) {}

  Kind kind_;
  std::size_t first_;
  std::size_t second_;
  std::string name_;
  std::string value_;
  std::string rule_;
};

template <class T>
using TaResult = std::expected<T, TaError>;
using Series = std::vector<double>;

// Look-back arithmetic that clamps at the largest count instead of wrapping for absurd periods.
inline std::size_t sat_add(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}
inline std::size_t sat_mul(std::size_t a, std::size_t b) {
  return b != 0 && a > std::numeric_limits<std::size_t>::max() / b ? std::numeric_limits<std::size_t>::max() : a * b;
}

// The refusals the kernels share: a period below its minimum, and input shorter than look-back + 1.
TaError period_below(std::size_t period, std::size_t minimum, const char* suffix = "");
inline bool too_short_for(std::size_t lookback, std::size_t n) { return n <= lookback; }
TaError too_short_error(std::size_t lookback, std::size_t n);

// A series of n NaN: every kernel's output before its first value is written.
Series nan_series(std::size_t n);

}  // namespace lirn::ta
