// ExportBatch: an output record batch, and the one-batch C stream that hands it to a consumer.
#pragma once
#include <cstdint>
#include <vector>

#include "arrow/arrow_error.h"
#include "arrow/c_abi.h"
#include "arrow/export_array.h"

namespace lirn {

class ExportBatch {
public:
  // Checks the columns against the fields: equal counts, equal types, equal lengths.
  static ArrowResult<ExportBatch> make(std::vector<ExportField> fields, std::vector<ExportArray> columns);

  std::int64_t num_rows() const { return array_.length(); }
  const std::vector<ExportField>& fields() const { return fields_; }

  void export_schema(ArrowSchema* out) const { export_struct_schema(fields_, out); }
  void export_array(ArrowArray* out) const { array_.export_to(out); }

private:
  ExportBatch(std::vector<ExportField> fields, ExportArray array) : fields_(std::move(fields)), array_(std::move(array)) {}
  std::vector<ExportField> fields_;
  ExportArray array_;
};

// Moves the batch into a stream that yields it once and then ends; the stream's release callback frees it.
void export_stream(ExportBatch batch, ArrowArrayStream* out);

}  // namespace lirn
