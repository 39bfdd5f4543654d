/*
 * Builds and reads Values. The factories wrap number or truth buffers in a shared owner and hand
 * them to array_of, while scalars keep one number plus a row count. The accessors read elements
 * according to the kind. The checked readers report a bad index as an Eval error, whereas views of
 * the wrong kind fault.
 */
#include "data/value.h"

#include "common/fault.h"
#include "common/format.h"

namespace lirn {

Value Value::from_vec(std::vector<double> values) {
  return from_shared(std::make_shared<const std::vector<double>>(std::move(values)));
}

// Size and data pointer are read before values is moved into the owner argument, since call
// arguments are evaluated in unspecified order and a moved-from pointer holds no buffer.
Value Value::from_shared(std::shared_ptr<const std::vector<double>> values) {
  const std::size_t len = values->size();
  const void* data = values->data();
  return array_of(Kind::Array, len, data, std::move(values));
}

Value Value::from_bool_vec(std::vector<std::uint8_t> values) {
  // Normalises every byte to 0 or 1 so bool_array readers and truth_number see only those two
  // values; a byte of 7 becomes 1.
  for (auto& b : values) b = b != 0;
  auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(values));
  const std::size_t len = buffer->size();
  const void* data = buffer->data();
  return array_of(Kind::BoolArray, len, data, std::move(buffer));
}

Value Value::from_bool_vec(const std::vector<bool>& values) {
  return from_bool_vec(std::vector<std::uint8_t>(values.begin(), values.end()));
}

std::pair<Value, double*> Value::fill_numbers(std::size_t n) {
  // The shared array converts to the type-erased owner; the raw pointer is taken first because the
  // buffer is then moved into the value.
  auto buffer = std::make_shared_for_overwrite<double[]>(n);
  double* data = buffer.get();
  return {array_of(Kind::Array, n, data, std::move(buffer)), data};
}

std::pair<Value, std::uint8_t*> Value::fill_truths(std::size_t n) {
  auto buffer = std::make_shared_for_overwrite<std::uint8_t[]>(n);
  std::uint8_t* data = buffer.get();
  return {array_of(Kind::BoolArray, n, data, std::move(buffer)), data};
}

double Value::scalar_value() const {
  if (!is_scalar()) fault("scalar_value of an array value");
  return scalar_;
}

std::span<const double> Value::array() const {
  if (kind_ != Kind::Array) fault("array view of a value that is not a number array");
  return {static_cast<const double*>(data_), len_};
}

std::span<const std::uint8_t> Value::bool_array() const {
  if (kind_ != Kind::BoolArray) fault("bool array view of a value that is not a bool array");
  return {static_cast<const std::uint8_t*>(data_), len_};
}

FactorError Value::out_of_bounds(std::size_t index) const {
  // Indexed by the kind's enumerator value, so the names must follow the order Scalar, Array,
  // BoolScalar, BoolArray.
  static constexpr const char* kWhat[] = {"scalar", "array", "bool scalar", "bool array"};
  return FactorError::eval(
      fmt("index {} out of bounds for {} of length {}", index, kWhat[static_cast<int>(kind_)], len_));
}

Result<double> Value::get_f64(std::size_t index) const {
  // For scalars len_ is the row count, so a scalar of 3 rows answers indices 0 to 2 with the same
  // number and fails at 3.
  if (index >= len_) return fail(out_of_bounds(index));
  switch (kind_) {
    case Kind::Scalar:
    case Kind::BoolScalar: return scalar_;
    case Kind::Array: return static_cast<const double*>(data_)[index];
    case Kind::BoolArray: return truth_number(static_cast<const std::uint8_t*>(data_)[index] != 0);
  }
  // Reached only for a kind outside the four enumerators.
  return scalar_;
}

Result<bool> Value::get_bool(std::size_t index) const {
  if (index >= len_) return fail(out_of_bounds(index));
  switch (kind_) {
    case Kind::Scalar: return truth(scalar_);
    case Kind::BoolScalar: return scalar_ != 0.0;
    case Kind::Array: return truth(static_cast<const double*>(data_)[index]);
    case Kind::BoolArray: return static_cast<const std::uint8_t*>(data_)[index] != 0;
  }
  return false;
}

std::vector<double> Value::to_vec() const {
  switch (kind_) {
    case Kind::Scalar:
    // A scalar of 4 rows holding 2.5 becomes {2.5, 2.5, 2.5, 2.5}; a bool scalar gives 1.0 or 0.0
    // repeated.
    case Kind::BoolScalar: return std::vector<double>(len_, scalar_);
    case Kind::Array: {
      const auto a = array();
      return std::vector<double>(a.begin(), a.end());
    }
    case Kind::BoolArray: {
      std::vector<double> out(len_);
      const auto b = bool_array();
      for (std::size_t i = 0; i < len_; ++i) out[i] = truth_number(b[i] != 0);
      return out;
    }
  }
  return {};
}

}  // namespace lirn
