// What the utils functions share at the Python boundary: batch import, ValueError mapping, lock release, export.
#pragma once
#include "python/py_error.h"

#include <utility>
#include <vector>

#include "arrow/record_batch.h"
#include "utils/common/batch_columns.h"
#include "utils/common/utils_error.h"

namespace lirn::py {

// An object with __arrow_c_array__ (a struct array: its fields are the columns), or a pyarrow RecordBatch.
PyResult<RecordBatch> import_utils_batch(PyObject* batch);

// ValueError with the error's display text.
PyError utils_error_to_value_error(const UtilsError& error);
// ValueError with the column check's fixed text.
PyError column_error_to_value_error(const ColumnError& error);

// A Float64 pyarrow Array without nulls that takes the values over (pyarrow.Array._import_from_c).
PyResult<PyObject*> export_float64_array(std::vector<double> values);

// Runs body with the interpreter lock released and re-takes it before returning or unwinding. The body
// must not touch Python objects.
template <class F>
auto without_interpreter_lock(F&& body) -> decltype(body()) {
  struct Released {
    PyThreadState* state = PyEval_SaveThread();
    ~Released() { PyEval_RestoreThread(state); }
  } released;
  return body();
}

// A weights column as the Python result: the Array, or the UtilsError as ValueError.
PyResult<PyObject*> weights_to_py(UtilsResult<std::vector<double>> weights);

}  // namespace lirn::py
