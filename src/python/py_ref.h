// PyRef: an owned reference to a Python object, released when it goes out of scope.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <utility>

namespace lirn::py {

class PyRef {
public:
  PyRef() = default;
  // Takes over a new reference (or null).
  explicit PyRef(PyObject* owned) : p_(owned) {}
  static PyRef borrow(PyObject* borrowed) {
    Py_XINCREF(borrowed);
    return PyRef(borrowed);
  }
  PyRef(PyRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  PyRef& operator=(PyRef&& o) noexcept {
    if (this != &o) {
      Py_XDECREF(p_);
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  ~PyRef() { Py_XDECREF(p_); }

  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

private:
  PyObject* p_ = nullptr;
};

// A pointer as a Python int, the way pyarrow's _export_to_c and _import_from_c take addresses.
inline PyRef address_of(const void* p) {
  return PyRef(PyLong_FromUnsignedLongLong(reinterpret_cast<std::uintptr_t>(p)));
}

}  // namespace lirn::py
