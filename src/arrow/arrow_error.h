// ArrowError: why an Arrow structure could not be imported or exported; ArrowResult<T> carries it.
#pragma once
#include <expected>
#include <string>
#include <utility>

namespace lirn {

struct ArrowError {
  std::string message;
};

template <class T>
using ArrowResult = std::expected<T, ArrowError>;

inline std::unexpected<ArrowError> arrow_fail(std::string message) {
  return std::unexpected<ArrowError>(ArrowError{std::move(message)});
}

}  // namespace lirn
