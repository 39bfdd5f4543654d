// What the utils functions share at the Python boundary besides the batch bridge: ValueError mapping, lock release.
#pragma once
#include "python/py_error.h"

#include <utility>
#include <vector>

#include "utils/common/batch_columns.h"
#include "utils/common/utils_error.h"

namespace lirn::py {

// ValueError with the error's display text.
PyError utils_error_to_value_error(const UtilsError& error);
// ValueError with the column check's fixed text.
PyError column_error_to_value_error(const ColumnError& error);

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

// A weights column as the Python result: a Float64 pyarrow Array, or the UtilsError as ValueError.
PyResult<PyObject*> weights_to_py(UtilsResult<std::vector<double>> weights);

}  // namespace lirn::py
