// Whole tables across the Python boundary: a pyarrow Table in as record batches, an output batch out as a
// pyarrow Table or pandas DataFrame, both through the Arrow C Stream Interface without copying columns.
#pragma once
#include "python/py_error.h"

#include <string_view>
#include <vector>

#include "arrow/export_batch.h"
#include "arrow/record_batch.h"

namespace lirn::py {

// The table's batches, in the order its to_batches() lists them, each validated and read in place.
PyResult<std::vector<RecordBatch>> import_table(PyObject* table);

// The batches of an input table, read in place as one table: ValueError "empty input" without a batch,
// RuntimeError "concat: {}" when a batch does not share the first batch's schema.
PyResult<std::vector<RecordBatch>> import_input_table(PyObject* table);

// Hands the batch to pyarrow; output "pandas" (exactly) returns a DataFrame, any other text a Table.
PyResult<PyObject*> export_table(ExportBatch batch, std::string_view output);

}  // namespace lirn::py
