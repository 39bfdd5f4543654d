/*
 * Moves tables between pyarrow and the engine through an ArrowArrayStream struct allocated on the
 * C++ side. On import, the table's batches are wrapped in a RecordBatchReader, which exports
 * itself into that struct; StreamReader then drains it. On export, the batch is written into the
 * struct first, and pyarrow then imports it and reads it into a Table. In both directions
 * StreamGuard owns the struct and calls its release callback on every return, unless a consumer
 * has already cleared the callback.
 */
#include "python/table_transfer.h"

#include <cstdint>
#include <memory>

#include "arrow/stream_reader.h"

namespace lirn::py {
namespace {

PyResult<PyRef> record_batch_reader_class() {
  PyRef pyarrow(PyImport_ImportModule("pyarrow"));
  if (!pyarrow) return py_fetch();
  PyRef cls(PyObject_GetAttrString(pyarrow.get(), "RecordBatchReader"));
  if (!cls) return py_fetch();
  return cls;
}

// Releases a stream the consumer did not take over.
struct StreamGuard {
  // Heap-allocated, so the address handed to pyarrow stays fixed while the guard lives.
  std::unique_ptr<ArrowArrayStream> stream = std::make_unique<ArrowArrayStream>();
  ~StreamGuard() {
    // A consumer that takes the stream over sets release to null, which makes this a no-op.
    if (stream->release != nullptr) stream->release(stream.get());
  }
};

}  // namespace

PyResult<std::vector<RecordBatch>> import_table(PyObject* table) {
  auto reader_class = record_batch_reader_class();
  if (!reader_class) return py_fail(std::move(reader_class.error()));
  PyRef batches(PyObject_CallMethod(table, "to_batches", nullptr));
  if (!batches) return py_fetch();
  PyRef schema(PyObject_GetAttrString(table, "schema"));
  if (!schema) return py_fetch();
  // from_batches gives a reader over the table's own batches under the table's schema; a table
  // with no batches still gives a readable, empty stream.
  PyRef reader(PyObject_CallMethod(reader_class->get(), "from_batches", "OO", schema.get(), batches.get()));
  if (!reader) return py_fetch();

  StreamGuard guard;
  // pyarrow takes the struct's address as a Python int and fills the struct in place.
  PyRef address = address_of(guard.stream.get());
  if (!address) return py_fetch();
  PyRef done(PyObject_CallMethod(reader.get(), "_export_to_c", "O", address.get()));
  if (!done) return py_fetch();

  // Opened only after the export succeeded, because before that the struct holds no callbacks.
  auto stream = StreamReader::open(guard.stream.get());
  if (!stream) return py_fail(arrow_ffi_error(stream.error().message));
  auto read = stream->read_all();
  if (!read) return py_fail(arrow_read_error(read.error().message));
  return std::move(*read);
}

PyResult<std::vector<RecordBatch>> import_input_table(PyObject* table) {
  auto batches = import_table(table);
  if (!batches) return batches;
  // A table with zero batches is refused here, even when its schema is valid.
  if (batches->empty()) return py_fail(PyError::deferred(PyExc_ValueError, "empty input"));
  // Every batch of one stream carries the stream's schema; the batches are read in place, not joined.
  for (const RecordBatch& batch : *batches) {
    // Compares schema pointers, so batches whose field lists are equal but whose schema objects
    // differ are refused as well.
    if (batch.schema_ptr() != batches->front().schema_ptr()) {
      return py_fail(PyError::deferred(PyExc_RuntimeError, "concat: batches do not share the first batch's schema"));
    }
  }
  return batches;
}

PyResult<PyObject*> export_table(ExportBatch batch, std::string_view output) {
  StreamGuard guard;
  // The stream is filled before pyarrow is imported, so if the import fails the guard still
  // releases the exported batch.
  export_stream(std::move(batch), guard.stream.get());
  auto reader_class = record_batch_reader_class();
  if (!reader_class) return py_fail(std::move(reader_class.error()));
  PyRef address = address_of(guard.stream.get());
  if (!address) return py_fetch();
  // _import_from_c takes over the stream and clears its release callback, which leaves the guard
  // nothing to do.
  PyRef reader(PyObject_CallMethod(reader_class->get(), "_import_from_c", "O", address.get()));
  if (!reader) return py_fetch();
  PyRef table(PyObject_CallMethod(reader.get(), "read_all", nullptr));
  if (!table) return py_fetch();
  // The comparison is exact and case-sensitive: "Pandas" or "" yields a Table.
  if (output != "pandas") return table.release();
  PyRef frame(PyObject_CallMethod(table.get(), "to_pandas", nullptr));
  if (!frame) return py_fetch();
  return frame.release();
}

}  // namespace lirn::py
