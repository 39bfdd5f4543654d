// Arrow data types as read from a C Data Interface schema: the types this engine reads, and the rest by format.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "arrow/arrow_error.h"
#include "arrow/c_abi.h"

namespace lirn {

enum class TypeId : std::uint8_t {
  Null,
  Boolean,
  Int8,
  UInt8,
  Int16,
  UInt16,
  Int32,
  UInt32,
  Int64,
  UInt64,
  Float16,
  Float32,
  Float64,
  Utf8,
  LargeUtf8,
  Timestamp,
  Struct,
  Dictionary,
  Other,  // any further type: kept by its format string, never read
};

enum class TimestampUnit : std::uint8_t { Second, Millisecond, Microsecond, Nanosecond };

struct Field;

struct DataType {
  TypeId id = TypeId::Null;
  std::string format;                       // the format string as received
  TimestampUnit unit = TimestampUnit::Second;         // Timestamp
  std::string timezone;                     // Timestamp; empty when none
  std::vector<Field> children;              // Struct
  TypeId index_type = TypeId::Null;         // Dictionary: the key type
  std::shared_ptr<const DataType> values;   // Dictionary: the value type
};

struct Field {
  std::string name;
  DataType type;
  bool nullable = true;
};

bool is_integer(TypeId id);

// The type in Arrow's usual notation: "Int64", "LargeUtf8", "Timestamp(Nanosecond, Some(\"UTC\"))",
// "Dictionary(Int32, Utf8)".
std::string type_name(const DataType& type);

// Reads a schema tree into a Field; the schema is only read, never released.
ArrowResult<Field> parse_schema(const ArrowSchema& schema);

// Takes an exported schema over: parses it and releases it (also on failure).
ArrowResult<std::shared_ptr<const Field>> import_schema(ArrowSchema* schema);

}  // namespace lirn
