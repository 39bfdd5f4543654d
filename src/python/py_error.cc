/*
 * Builds the PyError values that carry a Python exception between the binding code and the
 * interpreter, and turns them back into exceptions. A fetched error owns the interpreter's type,
 * value and traceback. A deferred error holds a class and a message, and a Lirn error holds only a
 * message; either becomes an exception object only when restore() runs. The LirnFactorError class
 * is created on first need and cached in a process-wide global. restore() consumes the error and
 * sets the error indicator, while text() and is_exactly() only inspect it.
 */
#include "python/py_error.h"

#include "common/fault.h"
#include "common/format.h"

namespace lirn::py {

namespace {
PyObject* g_lirn_factor_error = nullptr;
}

PyRef make_str(std::string_view text) {
  // The "replace" handler turns invalid UTF-8 bytes into U+FFFD instead of failing, so a null
  // result means the interpreter itself failed; that is printed and treated as a fault.
  PyRef s(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (!s) {
    PyErr_Print();
    fault("failed to create a Python str");
  }
  return s;
}

PyError PyError::fetch() {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // No exception is pending, so any stray value and traceback references are dropped and a
  // SystemError stands in.
  if (type == nullptr) {
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return deferred(PyExc_SystemError, "attempted to fetch exception but none was set");
  }
  // An exception object, so that its class, text and cause can be read.
  PyErr_NormalizeException(&type, &value, &traceback);
  PyError e;
  e.kind_ = Kind::Fetched;
  e.type_ = PyRef(type);
  e.value_ = PyRef(value);
  e.traceback_ = PyRef(traceback);
  return e;
}

PyError PyError::deferred(PyObject* type, std::string message) {
  PyError e;
  e.kind_ = Kind::Deferred;
  // borrow adds a reference, so the class stays alive for as long as the error is held.
  e.type_ = PyRef::borrow(type);
  e.message_ = std::move(message);
  return e;
}

PyError PyError::lirn(std::string message) {
  PyError e;
  e.kind_ = Kind::Lirn;
  e.message_ = std::move(message);
  return e;
}

PyError PyError::with_cause_of(PyObject* type, std::string message, const PyError& from) {
  PyRef text = make_str(message);
  PyRef exception(PyObject_CallOneArg(type, text.get()));
  if (!exception) return fetch();
  // Only a fetched error has an exception object to read; its __cause__ comes back as a new
  // reference or null.
  PyObject* cause = from.kind_ == Kind::Fetched && from.value_ ? PyException_GetCause(from.value_.get()) : nullptr;
  PyException_SetCause(exception.get(), cause);  // takes the reference; null leaves no cause
  PyError e;
  e.kind_ = Kind::Fetched;
  e.type_ = PyRef::borrow(reinterpret_cast<PyObject*>(Py_TYPE(exception.get())));
  e.value_ = std::move(exception);
  return e;
}

void PyError::restore() && {
  if (kind_ == Kind::Fetched) {
    // PyErr_Restore takes over all three references, so the members are released rather than
    // copied, and the error is spent afterwards.
    PyErr_Restore(type_.release(), value_.release(), traceback_.release());
    return;
  }
  PyObject* type = kind_ == Kind::Lirn ? lirn_factor_error_type() : type_.get();
  if (type == nullptr) return;  // creating the class failed; its exception is set
  PyRef text = make_str(message_);
  message_.clear();
  PyErr_SetObject(type, text.get());
}

bool PyError::is_exactly(PyObject* type) const {
  // Compares with the cached class without creating it, so before the first
  // lirn_factor_error_type() call a Lirn error matches only null.
  if (kind_ == Kind::Lirn) return g_lirn_factor_error == type;
  return type_.get() == type;
}

std::string PyError::text() const {
  if (kind_ != Kind::Fetched) return message_;
  PyRef s(value_ ? PyObject_Str(value_.get()) : nullptr);
  Py_ssize_t n = 0;
  const char* utf8 = s ? PyUnicode_AsUTF8AndSize(s.get(), &n) : nullptr;
  if (utf8 == nullptr) {
    // A failing str() or UTF-8 conversion leaves its own error set; it is cleared so text() never
    // leaves an exception pending, and the text is then empty.
    PyErr_Clear();
    return {};
  }
  return std::string(utf8, static_cast<std::size_t>(n));
}

PyObject* lirn_factor_error_type() {
  if (g_lirn_factor_error == nullptr) {
    PyObject* type = PyErr_NewExceptionWithDoc("lirn_factor_rs.LirnFactorError", nullptr, PyExc_RuntimeError, nullptr);
    if (type == nullptr) return nullptr;
    // Checked again after creation: if the global was filled while the class was being made, the
    // extra class is released and the first one kept.
    if (g_lirn_factor_error == nullptr)
      g_lirn_factor_error = type;  // kept for the life of the process
    else
      Py_DECREF(type);
  }
  return g_lirn_factor_error;
}

PyError factor_error_to_py(const FactorError& error) { return PyError::lirn(error.display()); }

PyError panic_to_py(std::string_view payload) { return PyError::lirn(fmt("internal panic: {}", payload)); }

PyError arrow_ffi_error(std::string_view message) {
  return PyError::deferred(PyExc_RuntimeError, fmt("Arrow FFI: {}", message));
}

PyError arrow_read_error(std::string_view message) {
  return PyError::deferred(PyExc_RuntimeError, fmt("Arrow read: {}", message));
}

}  // namespace lirn::py
