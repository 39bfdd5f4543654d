// Value: the result of one node for one instrument (number or truth value, broadcast scalar or shared array).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "common/error.h"

namespace lirn {

// Truth value of a number: true exactly when it is below or above 0 (0, -0 and NaN are false).
inline bool truth(double v) { return v < 0.0 || v > 0.0; }
inline double truth_number(bool b) { return b ? 1.0 : 0.0; }

// A number scalar, a number array, a boolean scalar or a boolean array. Scalars carry the number of
// rows they stand for and repeat their value at every one of them. Arrays are immutable buffers shared
// by copies of the value (copying never copies elements); truth arrays hold one byte (0 or 1) per row.
class Value {
public:
  enum class Kind : std::uint8_t { Scalar, Array, BoolScalar, BoolArray };

  Value() = default;  // an empty number array

  static Value scalar(double v, std::size_t rows) { return Value(Kind::Scalar, v, rows); }
  static Value bool_scalar(bool b, std::size_t rows) { return Value(Kind::BoolScalar, b ? 1.0 : 0.0, rows); }
  // Takes ownership of the elements without copying them.
  static Value from_vec(std::vector<double> values);
  static Value from_bool_vec(std::vector<std::uint8_t> values);  // nonzero bytes are true
  static Value from_bool_vec(const std::vector<bool>& values);
  static Value from_shared(std::shared_ptr<const std::vector<double>> values);
  // A new array of n elements that its maker fills through the pointer before the value is read by
  // anyone else: left uninitialised, so that no element is written twice. Truth elements must be 0 or 1.
  static std::pair<Value, double*> fill_numbers(std::size_t n);
  static std::pair<Value, std::uint8_t*> fill_truths(std::size_t n);
  // A number array over memory that someone else owns and keeps alive for the value's whole life
  // (the columns of the panel during an evaluation): no copy, no count.
  static Value borrow(std::span<const double> values) {
    return array_of(Kind::Array, values.size(), values.data(), {});
  }

  Kind kind() const { return kind_; }
  bool is_scalar() const { return kind_ == Kind::Scalar || kind_ == Kind::BoolScalar; }
  bool is_bool() const { return kind_ == Kind::BoolScalar || kind_ == Kind::BoolArray; }
  // Rows covered: an array's element count, a scalar's row count.
  std::size_t len() const { return len_; }

  // Scalar: the number; BoolScalar: 1.0 or 0.0. Undefined for arrays (faults).
  double scalar_value() const;
  bool bool_scalar_value() const { return scalar_value() != 0.0; }
  // Read-only views of the elements without copying; fault for any other kind.
  std::span<const double> array() const;
  std::span<const std::uint8_t> bool_array() const;

  // Element i as a number, or the Eval error "index {} out of bounds for ... of length {}".
  Result<double> get_f64(std::size_t index) const;
  // Element i as a truth value (numbers through truth()), with the bounds rule of get_f64.
  Result<bool> get_bool(std::size_t index) const;
  // A new vector with one number per row: arrays copied, scalars repeated, truth values as 1.0 and 0.0.
  std::vector<double> to_vec() const;

private:
  Value(Kind kind, double v, std::size_t rows) : kind_(kind), scalar_(v), len_(rows) {}
  // Defined here, as borrow is: a value built where it is returned, field by field, is not read back
  // whole from memory just written (a copy that would wait for every store before it to complete).
  static Value array_of(Kind kind, std::size_t len, const void* data, std::shared_ptr<const void> owner) {
    Value v;
    v.kind_ = kind;
    v.len_ = len;
    v.data_ = data;
    v.owner_ = std::move(owner);
    return v;
  }
  FactorError out_of_bounds(std::size_t index) const;

  Kind kind_ = Kind::Array;
  double scalar_ = 0.0;
  std::size_t len_ = 0;
  const void* data_ = nullptr;          // first element of an array
  std::shared_ptr<const void> owner_;   // keeps the array's buffer alive (empty for borrowed memory)
};

}  // namespace lirn
