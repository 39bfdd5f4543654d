/*
 * Checks that columns fit their fields, wraps them in one struct array, and exposes that batch as
 * a stream that yields it once. The stream callbacks share a heap StreamPrivate. get_schema can be
 * called at any time, get_next gives the batch once and then end-of-stream, and running out of
 * memory returns ENOMEM with a message kept for get_last_error.
 */
#include "arrow/export_batch.h"

#include <cerrno>
#include <new>
#include <string>
#include <utility>

#include "common/format.h"

namespace lirn {

ArrowResult<ExportBatch> ExportBatch::make(std::vector<ExportField> fields, std::vector<ExportArray> columns) {
  if (fields.size() != columns.size())
    return arrow_fail(fmt("batch has {} columns for {} fields", columns.size(), fields.size()));
  // The row count comes from column 0, or is 0 when there are no columns. Each column must match
  // its field's type exactly (format and dictionary format) and have this many rows.
  const std::int64_t rows = columns.empty() ? 0 : columns.front().length();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!(columns[i].type() == fields[i].type))
      return arrow_fail(fmt("column {} has format '{}' but its field '{}'", i, columns[i].type().format,
                            fields[i].type.format));
    if (columns[i].length() != rows)
      return arrow_fail(fmt("column {} has {} rows, column 0 has {}", i, columns[i].length(), rows));
  }
  auto array = ExportArray::structure(std::move(columns), rows);
  return ExportBatch(std::move(fields), std::move(array));
}

namespace {

struct StreamPrivate {
  ExportBatch batch;
  bool delivered = false;
  std::string last_error;
};

StreamPrivate& state(ArrowArrayStream* stream) { return *static_cast<StreamPrivate*>(stream->private_data); }

int stream_get_schema(ArrowArrayStream* stream, ArrowSchema* out) {
  try {
    state(stream).batch.export_schema(out);
    return 0;
  } catch (const std::bad_alloc&) {
    state(stream).last_error = "out of memory";
    return ENOMEM;
  }
}

int stream_get_next(ArrowArrayStream* stream, ArrowArray* out) {
  StreamPrivate& s = state(stream);
  // After the one batch, an ArrowArray with a null release signals the end of the stream.
  if (s.delivered) {
    *out = ArrowArray{};
    return 0;
  }
  try {
    s.batch.export_array(out);
    // Set only after the export succeeds, so a call that failed with ENOMEM can be retried.
    s.delivered = true;
    return 0;
  } catch (const std::bad_alloc&) {
    s.last_error = "out of memory";
    return ENOMEM;
  }
}

const char* stream_last_error(ArrowArrayStream* stream) {
  const std::string& e = state(stream).last_error;
  // Null while no error has been recorded.
  return e.empty() ? nullptr : e.c_str();
}

void stream_release(ArrowArrayStream* stream) {
  delete static_cast<StreamPrivate*>(stream->private_data);
  stream->private_data = nullptr;
  stream->release = nullptr;
}

}  // namespace

void export_stream(ExportBatch batch, ArrowArrayStream* out) {
  // The private block owns the batch until stream_release deletes it.
  auto* p = new StreamPrivate{std::move(batch), false, {}};
  out->get_schema = stream_get_schema;
  out->get_next = stream_get_next;
  out->get_last_error = stream_last_error;
  out->release = stream_release;
  out->private_data = p;
}

}  // namespace lirn
