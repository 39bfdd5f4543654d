// The pyarrow bridge of the utils functions: one RecordBatch in (read in place), one Float64 Array out.
#pragma once
#include "python/py_error.h"

#include <vector>

#include "arrow/record_batch.h"

namespace lirn::py {

// Reads an object offering __arrow_c_array__ (a struct array whose fields become the columns), or else a
// pyarrow RecordBatch (its schema and each column through the Arrow PyCapsule or C Data Interface).
// TypeError "Expected __arrow_c_array__ to return a tuple.", "Expected Struct type from __arrow_c_array." or
// "Expected instance of {}.{}, got {}.{}"; malformed Arrow data is RuntimeError "Arrow FFI: {}" (a schema)
// or "Arrow read: {}" (an array), except a dictionary key of a valid slot outside its dictionary: ValueError
// "schema error: {}".
PyResult<RecordBatch> import_record_batch(PyObject* batch);

// Hands a Float64 column without validity bitmap to pyarrow.Array._import_from_c; the values are moved.
PyResult<PyObject*> export_f64_array(std::vector<double> values);

}  // namespace lirn::py
