// ExportArray: an immutable array handed out through the C Data Interface without copying its buffers.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "arrow/buffer_pool.h"
#include "arrow/c_abi.h"

namespace lirn {

// The type of an exported array or field: its format string and, for a dictionary, its values' format.
struct ExportType {
  std::string format;
  std::string dictionary_format;  // empty unless a dictionary

  static ExportType float64() { return {"g", ""}; }
  static ExportType timestamp_ns() { return {"tsn:", ""}; }
  static ExportType dictionary_int32_utf8() { return {"i", "u"}; }
  static ExportType structure() { return {"+s", ""}; }
  bool operator==(const ExportType&) const = default;
};

// A buffer of `size` values that an array takes over once its owner has filled it in place; made
// uninitialised (from the buffer pool), so that nothing is written twice.
template <class T>
struct ExportBuffer {
  // No default or brace-list construction, so that a braced list of values still means a std::vector.
  ExportBuffer(std::shared_ptr<T[]> values, std::size_t n) : data(std::move(values)), size(n) {}
  static ExportBuffer uninitialised(std::size_t n) { return ExportBuffer(take_array<T>(n), n); }
  std::span<T> span() const { return {data.get(), size}; }

  std::shared_ptr<T[]> data;
  std::size_t size;
};

// Copies share the buffers; whoever imports an exported copy holds them until its release callback runs.
// No array has a validity bitmap: a missing number is NaN.
class ExportArray {
public:
  // Takes the values over.
  static ExportArray float64(std::vector<double> values);
  static ExportArray float64(ExportBuffer<double> values);
  // Nanoseconds since 1970-01-01, no time zone.
  static ExportArray timestamp_ns(std::vector<std::int64_t> values);
  static ExportArray timestamp_ns(ExportBuffer<std::int64_t> values);
  // Int32 keys into Utf8 values; each key must be a position in values. More than 2^31 - 1 bytes of values is
  // an internal fault ("offset overflow").
  static ExportArray dictionary_utf8(std::vector<std::int32_t> keys, std::span<const std::string> values);
  static ExportArray dictionary_utf8(ExportBuffer<std::int32_t> keys, std::span<const std::string> values);
  // A struct array over equally long children.
  static ExportArray structure(std::vector<ExportArray> children, std::int64_t length);

  std::int64_t length() const;
  const ExportType& type() const;

  // Fills out (a released or uninitialised structure) with a new reference to this array.
  void export_to(ArrowArray* out) const;

private:
  struct Node;
  template <class Values>
  static std::shared_ptr<Node> primitive(ExportType type, Values&& values);
  template <class Keys>
  static ExportArray dictionary(Keys&& keys, std::span<const std::string> values);
  explicit ExportArray(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

struct ExportField {
  std::string name;
  ExportType type;
  bool nullable = true;
};

// Fills out with the schema of one field.
void export_field(const ExportField& field, ArrowSchema* out);
// Fills out with the struct schema of a record batch with these fields.
void export_struct_schema(std::span<const ExportField> fields, ArrowSchema* out);

}  // namespace lirn
