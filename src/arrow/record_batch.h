// RecordBatch: an imported record batch, one validated view per column, read in place.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "arrow/array_view.h"
#include "arrow/arrow_error.h"
#include "arrow/c_abi.h"
#include "arrow/data_type.h"

namespace lirn {

class RecordBatch {
public:
  // Takes a struct array over (a stream batch, or an exported struct array) described by a struct schema;
  // its fields become the columns. Batches of 2^32 rows or more are refused. With `deferred`, the check
  // of its string offsets is added there (see import_array).
  static ArrowResult<RecordBatch> from_struct(ArrowArray* array, std::shared_ptr<const Field> schema,
                                              OffsetChecks* deferred = nullptr);
  // Assembles a batch from one imported view per field of a struct schema, each num_rows long.
  static ArrowResult<RecordBatch> from_columns(std::shared_ptr<const Field> schema, std::vector<ArrayView> columns,
                                               std::int64_t num_rows);

  std::int64_t num_rows() const { return num_rows_; }
  std::size_t num_columns() const { return columns_.size(); }
  const Field& schema() const { return *schema_; }
  const std::shared_ptr<const Field>& schema_ptr() const { return schema_; }
  const Field& field(std::size_t i) const { return schema_->type.children[i]; }
  const ArrayView& column(std::size_t i) const { return columns_[i]; }
  // The first column whose name equals name byte for byte.
  std::optional<std::size_t> find_column(std::string_view name) const;

private:
  std::shared_ptr<const Field> schema_;
  std::vector<ArrayView> columns_;
  std::int64_t num_rows_ = 0;
};

}  // namespace lirn
