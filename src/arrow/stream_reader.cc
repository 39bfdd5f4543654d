/*
 * StreamReader takes a C ArrowArrayStream over by copying the struct and clearing the source's
 * release pointer, then imports the schema once. Each next() pulls one array through get_next and
 * turns it into a RecordBatch over that shared schema. The destructor releases the stream unless a
 * move has emptied the reader. read_all collects the batches while gathering their string offset
 * checks into one OffsetChecks, which it runs at the end or before it reports a failure.
 */
#include "arrow/stream_reader.h"

#include <cstring>
#include <utility>

#include "common/format.h"

namespace lirn {

ArrowResult<StreamReader> StreamReader::open(ArrowArrayStream* stream) {
  if (stream == nullptr || stream->release == nullptr) return arrow_fail("stream already released");
  StreamReader reader;
  reader.stream_ = *stream;
  // The source is now marked as moved from. The reader's destructor owns the release from here,
  // including on the early returns below.
  stream->release = nullptr;
  if (reader.stream_.get_schema == nullptr || reader.stream_.get_next == nullptr)
    return arrow_fail("stream without callbacks");
  ArrowSchema schema{};
  if (int code = reader.stream_.get_schema(&reader.stream_, &schema); code != 0)
    return std::unexpected(reader.stream_error(code, "schema"));
  auto field = import_schema(&schema);
  if (!field) return std::unexpected(std::move(field.error()));
  reader.schema_ = std::move(*field);
  return reader;
}

StreamReader::StreamReader(StreamReader&& other) noexcept : stream_(other.stream_), schema_(std::move(other.schema_)) {
  // Clearing the source's release keeps the moved-from reader's destructor from releasing the
  // stream a second time.
  other.stream_.release = nullptr;
}

StreamReader::~StreamReader() {
  if (stream_.release != nullptr) stream_.release(&stream_);
}

ArrowError StreamReader::stream_error(int code, const char* what) {
  // get_last_error is optional. When it is missing or returns null, the message falls back to
  // strerror of the returned code.
  const char* text = stream_.get_last_error ? stream_.get_last_error(&stream_) : nullptr;
  return ArrowError{fmt("C stream failed to deliver its {}: {}", what,
                        text != nullptr ? std::string(text) : std::string(std::strerror(code)))};
}

ArrowResult<std::optional<RecordBatch>> StreamReader::next(OffsetChecks* deferred) {
  ArrowArray array{};
  if (int code = stream_.get_next(&stream_, &array); code != 0) return std::unexpected(stream_error(code, "batch"));
  // A zero return with a null release pointer is the C stream's end marker, not an error.
  if (array.release == nullptr) return std::optional<RecordBatch>();
  auto batch = RecordBatch::from_struct(&array, schema_, deferred);
  if (!batch) return std::unexpected(std::move(batch.error()));
  return std::optional<RecordBatch>(std::move(*batch));
}

ArrowResult<std::optional<RecordBatch>> StreamReader::next() { return next(nullptr); }

ArrowResult<std::vector<RecordBatch>> StreamReader::read_all() {
  OffsetChecks deferred;
  std::vector<RecordBatch> batches;
  for (;;) {
    auto batch = next(&deferred);
    if (!batch) {
      // The offsets of the batches before (and of the columns before the fault) were due first.
      if (auto checked = deferred.run(); !checked) return std::unexpected(std::move(checked.error()));
      return std::unexpected(std::move(batch.error()));
    }
    // An empty optional means the end was reached. The batches gathered so far are returned only
    // if the deferred checks below pass.
    if (!batch->has_value()) break;
    batches.push_back(std::move(**batch));
  }
  // One failing offset check anywhere discards every batch that was read.
  if (auto checked = deferred.run(); !checked) return std::unexpected(std::move(checked.error()));
  return batches;
}

}  // namespace lirn
