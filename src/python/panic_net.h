// The panic net around every Python entry point: internal faults become LirnFactorError, memory
// exhaustion MemoryError; nothing escapes into the interpreter as a C++ exception.
#pragma once
#include "python/py_error.h"

#include <exception>
#include <new>

namespace lirn::py {

// Runs body (returning PyResult<T>) and maps what it throws. An exception thrown while raising one is
// mapped the same way, so the caller always gets either a value or an exception set in the interpreter.
template <class F>
auto run_in_panic_net(F&& body) noexcept -> decltype(body()) {
  using R = decltype(body());
  try {
    try {
      return body();
    } catch (const std::bad_alloc&) {
      return R(py_fail(PyError::deferred(PyExc_MemoryError, "")));
    } catch (const std::exception& e) {
      return R(py_fail(panic_to_py(e.what())));
    } catch (...) {
      return R(py_fail(panic_to_py("<non-string panic payload>")));
    }
  } catch (...) {
    PyErr_NoMemory();
    return R(py_fail(PyError::fetch()));
  }
}

// Sets the error in the interpreter; an exception thrown while doing so becomes MemoryError.
inline void raise_error(PyError&& error) noexcept {
  try {
    std::move(error).restore();
  } catch (...) {
    PyErr_NoMemory();
  }
}

// The C side of an entry point: the body's value as a new reference, or null with the exception raised.
template <class F>
PyObject* run_entry(F&& body) noexcept {
  PyResult<PyObject*> result = run_in_panic_net(std::forward<F>(body));
  if (result) return *result;
  raise_error(std::move(result.error()));
  return nullptr;
}

}  // namespace lirn::py
