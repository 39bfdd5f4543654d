/*
 * Builds RecordBatch values in two ways. from_struct imports a C struct array against a struct
 * schema and takes the struct's child views as columns. from_columns assembles views that are
 * already imported, checking each one's length and type format against its field. Both go through
 * check_schema, which refuses a non-struct schema and row counts of 2^32 or more. find_column then
 * searches the shared schema's field names.
 */
#include "arrow/record_batch.h"

#include <utility>

#include "common/format.h"

namespace lirn {
namespace {

// 2^32 = 4294967296 rows; the test below is >=, so the largest accepted batch has 4294967295 rows.
constexpr std::int64_t kMaxBatchRows = std::int64_t{1} << 32;

ArrowResult<void> check_schema(const Field& schema, std::int64_t num_rows) {
  if (schema.type.id != TypeId::Struct)
    return arrow_fail(fmt("a record batch must be a struct array, got {}", type_name(schema.type)));
  if (num_rows >= kMaxBatchRows) return arrow_fail(fmt("record batch of {} rows is too large", num_rows));
  return {};
}

}  // namespace

ArrowResult<RecordBatch> RecordBatch::from_struct(ArrowArray* array, std::shared_ptr<const Field> schema,
                                                  OffsetChecks* deferred) {
  // The schema is tested before import_array takes the array, so on this failure the array this
  // call was handed is released here, unless its release pointer is already null.
  if (schema->type.id != TypeId::Struct) {
    if (array != nullptr && array->release != nullptr) array->release(array);
    return arrow_fail(fmt("a record batch must be a struct array, got {}", type_name(schema->type)));
  }
  auto view = import_array(array, schema, deferred);
  if (!view) return std::unexpected(std::move(view.error()));
  // For from_struct the struct test inside check_schema has already passed; what it adds is the
  // row limit, applied to the length import_array reports.
  if (auto ok = check_schema(*schema, view->length()); !ok) return std::unexpected(std::move(ok.error()));
  RecordBatch batch;
  batch.schema_ = std::move(schema);
  batch.num_rows_ = view->length();
  // The struct's children become the columns in field order, so column(i) pairs with field(i).
  batch.columns_ = view->children();
  return batch;
}

ArrowResult<RecordBatch> RecordBatch::from_columns(std::shared_ptr<const Field> schema, std::vector<ArrayView> columns,
                                                   std::int64_t num_rows) {
  if (auto ok = check_schema(*schema, num_rows); !ok) return std::unexpected(std::move(ok.error()));
  if (columns.size() != schema->type.children.size())
    return arrow_fail(fmt("record batch has {} columns but its schema {} fields", columns.size(),
                          schema->type.children.size()));
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].length() != num_rows)
      return arrow_fail(fmt("column '{}' has {} rows, expected {}", schema->type.children[i].name,
                            columns[i].length(), num_rows));
    // Types are compared by their format strings alone; field names and other field properties are
    // not compared here.
    if (columns[i].type().format != schema->type.children[i].type.format)
      return arrow_fail(fmt("column '{}' is {} but its field is {}", schema->type.children[i].name,
                            type_name(columns[i].type()), type_name(schema->type.children[i].type)));
  }
  RecordBatch batch;
  batch.schema_ = std::move(schema);
  batch.columns_ = std::move(columns);
  batch.num_rows_ = num_rows;
  return batch;
}

// The scan is linear, and with duplicate field names the lowest index is returned.
std::optional<std::size_t> RecordBatch::find_column(std::string_view name) const {
  const auto& fields = schema_->type.children;
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].name == name) return i;
  return std::nullopt;
}

}  // namespace lirn
