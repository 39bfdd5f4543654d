/*
 * Maps utils and column-check failures onto deferred ValueErrors that carry their text, and turns
 * a weights result into either a Float64 array or that ValueError.
 */
#include "python/utils_bridge.h"

#include "python/batch_import.h"

namespace lirn::py {

PyError utils_error_to_value_error(const UtilsError& error) {
  return PyError::deferred(PyExc_ValueError, error.display());
}

PyError column_error_to_value_error(const ColumnError& error) {
  return PyError::deferred(PyExc_ValueError, error.text);
}

PyResult<PyObject*> weights_to_py(UtilsResult<std::vector<double>> weights) {
  if (!weights) return py_fail(utils_error_to_value_error(weights.error()));
  return export_f64_array(std::move(*weights));
}

}  // namespace lirn::py
