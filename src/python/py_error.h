// PyError: a Python exception to raise, either fetched from the interpreter or deferred (class + message).
#pragma once
#include "python/py_ref.h"

#include <expected>
#include <string>
#include <string_view>

#include "common/error.h"

namespace lirn::py {

class PyError {
public:
  // Takes the interpreter's pending exception; SystemError "attempted to fetch exception but none was set"
  // when there is none.
  static PyError fetch();
  // An exception of a built-in class (TypeError, ValueError, ...) with one text argument, made when raised.
  static PyError deferred(PyObject* type, std::string message);
  // A LirnFactorError with one text argument, made when raised.
  static PyError lirn(std::string message);
  // An exception of `type` with one text argument, made now, whose __cause__ is the __cause__ of `from`
  // (none when `from` has none or is not a fetched exception).
  static PyError with_cause_of(PyObject* type, std::string message, const PyError& from);

  // Hands the exception to the interpreter (sets the error indicator).
  void restore() &&;
  // Whether the exception's class is exactly the given one (a subclass does not count).
  bool is_exactly(PyObject* type) const;
  // The exception's text: str() of a fetched exception, the message of a deferred one.
  std::string text() const;

private:
  enum class Kind { Fetched, Deferred, Lirn };
  Kind kind_ = Kind::Deferred;
  PyRef type_, value_, traceback_;  // Fetched; type_ also Deferred (borrowed class, kept as a reference)
  std::string message_;
};

template <class T>
using PyResult = std::expected<T, PyError>;

inline std::unexpected<PyError> py_fail(PyError e) { return std::unexpected<PyError>(std::move(e)); }
// The pending exception as a failure.
inline std::unexpected<PyError> py_fetch() { return py_fail(PyError::fetch()); }
// A TypeError with the given text as a failure.
inline std::unexpected<PyError> py_type_error(std::string message) {
  return py_fail(PyError::deferred(PyExc_TypeError, std::move(message)));
}

// The class LirnFactorError (qualified name "lirn_factor_rs.LirnFactorError", base RuntimeError), made on
// first need and kept for the life of the process. A borrowed reference; null with an exception set on failure.
PyObject* lirn_factor_error_type();

// An engine error as LirnFactorError, its display text verbatim.
PyError factor_error_to_py(const FactorError& error);
// A caught internal fault as LirnFactorError "internal panic: {}".
PyError panic_to_py(std::string_view payload);
// Errors of the Arrow layer: RuntimeError "Arrow FFI: {}" (a schema) and "Arrow read: {}" (a batch).
PyError arrow_ffi_error(std::string_view message);
PyError arrow_read_error(std::string_view message);

// A Python str from UTF-8 text; undecodable bytes are replaced rather than refused.
PyRef make_str(std::string_view text);

}  // namespace lirn::py
