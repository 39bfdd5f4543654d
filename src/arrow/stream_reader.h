// StreamReader: reads record batches from an imported Arrow C stream, which it owns and releases.
#pragma once
#include <memory>
#include <optional>
#include <vector>

#include "arrow/arrow_error.h"
#include "arrow/c_abi.h"
#include "arrow/data_type.h"
#include "arrow/record_batch.h"

namespace lirn {

class StreamReader {
public:
  // Takes the stream over (the source is marked released) and imports its schema. On failure the
  // stream is released.
  static ArrowResult<StreamReader> open(ArrowArrayStream* stream);

  StreamReader(StreamReader&& other) noexcept;
  StreamReader& operator=(StreamReader&&) = delete;
  StreamReader(const StreamReader&) = delete;
  ~StreamReader();

  const std::shared_ptr<const Field>& schema() const { return schema_; }
  // The next batch, or nullopt at the end of the stream.
  ArrowResult<std::optional<RecordBatch>> next();
  // Every batch left in the stream, their string offsets checked in one pass at the end; the first
  // failure, as reading them one by one with next() reports it.
  ArrowResult<std::vector<RecordBatch>> read_all();

private:
  StreamReader() = default;
  ArrowError stream_error(int code, const char* what);
  ArrowResult<std::optional<RecordBatch>> next(OffsetChecks* deferred);

  ArrowArrayStream stream_{};
  std::shared_ptr<const Field> schema_;
};

}  // namespace lirn
