// ArrowError: why an Arrow structure could not be imported or exported; ArrowResult<T> carries it.
#pragma once
#include <expected>
#include <string>
#include <utility>

namespace lirn {

struct ArrowError {
  // A dictionary key of a valid slot outside its dictionary is told apart: well-formed buffers whose
  // values a caller may refuse as bad data rather than as a broken structure.
  enum class Kind { Malformed, KeyOutOfRange };
  std::string message;
  Kind kind = Kind::Malformed;
};

template <class T>
using ArrowResult = std::expected<T, ArrowError>;

inline std::unexpected<ArrowError> arrow_fail(std::string message) {
  return std::unexpected<ArrowError>(ArrowError{std::move(message)});
}

}  // namespace lirn
