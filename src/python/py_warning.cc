#include "python/py_warning.h"

namespace lirn::py {

PyResult<void> warn_runtime(std::span<const std::string> texts) {
  if (texts.empty()) return {};
  // warnings.warn takes a str object, so that any text (a NUL, bytes the decoder replaces) reaches it whole.
  PyRef warnings(PyImport_ImportModule("warnings"));
  if (!warnings) return py_fetch();
  PyRef warn(PyObject_GetAttrString(warnings.get(), "warn"));
  if (!warn) return py_fetch();
  for (const std::string& text : texts) {
    PyRef message = make_str(text);
    PyRef done(PyObject_CallFunction(warn.get(), "OOi", message.get(), PyExc_RuntimeWarning, 1));
    if (!done) return py_fetch();
  }
  return {};
}

}  // namespace lirn::py
