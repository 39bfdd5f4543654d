/*
 * Turns a C Data Interface schema tree into Field and DataType values, and names types for
 * messages. parse_node walks the schema recursively. It maps the format string to a TypeId through
 * the primitive table, then recognises timestamp formats, struct children and a dictionary; for a
 * dictionary, the type parsed so far becomes the key type. import_schema wraps the parse and then
 * releases the producer's schema. type_name reads the same tables back and falls back to the raw
 * format string for anything it does not know.
 */
#include "arrow/data_type.h"

#include <string_view>
#include <utility>

#include "common/format.h"

namespace lirn {
namespace {

struct FormatName {
  std::string_view format;
  TypeId id;
  std::string_view name;
};

// Searched linearly both by format (parse_node) and by id (primitive_name), so each format and
// each id appears once here.
constexpr FormatName kPrimitive[] = {
    {"n", TypeId::Null, "Null"},         {"b", TypeId::Boolean, "Boolean"},   {"c", TypeId::Int8, "Int8"},
    {"C", TypeId::UInt8, "UInt8"},       {"s", TypeId::Int16, "Int16"},       {"S", TypeId::UInt16, "UInt16"},
    {"i", TypeId::Int32, "Int32"},       {"I", TypeId::UInt32, "UInt32"},     {"l", TypeId::Int64, "Int64"},
    {"L", TypeId::UInt64, "UInt64"},     {"e", TypeId::Float16, "Float16"},   {"f", TypeId::Float32, "Float32"},
    {"g", TypeId::Float64, "Float64"},   {"u", TypeId::Utf8, "Utf8"},         {"U", TypeId::LargeUtf8, "LargeUtf8"},
};

// Names of further types, shown in messages only.
constexpr std::pair<std::string_view, std::string_view> kOtherNames[] = {
    {"z", "Binary"},       {"Z", "LargeBinary"},   {"vu", "Utf8View"}, {"vz", "BinaryView"},
    {"tdD", "Date32"},     {"tdm", "Date64"},      {"+l", "List"},     {"+L", "LargeList"},
    {"+m", "Map"},         {"+r", "RunEndEncoded"}, {"tiM", "Interval(YearMonth)"},
    {"tiD", "Interval(DayTime)"}, {"tin", "Interval(MonthDayNano)"},
};

// Indexed by the TimestampUnit value; the order Second to Nanosecond matches this array and the
// "smun" letters in parse_node.
constexpr std::string_view kUnitNames[] = {"Second", "Millisecond", "Microsecond", "Nanosecond"};

// Returns an empty view for ids that are not in kPrimitive, such as Timestamp, Struct, Dictionary
// and Other.
std::string_view primitive_name(TypeId id) {
  for (const auto& p : kPrimitive)
    if (p.id == id) return p.name;
  return {};
}

ArrowResult<Field> parse_node(const ArrowSchema& schema, int depth) {
  // Caps recursion through children and dictionaries, so a very deep schema is refused instead of
  // exhausting the stack.
  if (depth > 64) return arrow_fail("schema nesting too deep");
  if (schema.release == nullptr) return arrow_fail("schema already released");
  if (schema.format == nullptr) return arrow_fail("schema without format string");
  Field field;
  field.name = schema.name ? schema.name : "";
  field.nullable = (schema.flags & ARROW_FLAG_NULLABLE) != 0;
  DataType& type = field.type;
  type.format = schema.format;
  const std::string_view format = type.format;

  // Starts as Other; a format that nothing below matches keeps that id and is known only by its
  // format string.
  type.id = TypeId::Other;
  for (const auto& p : kPrimitive)
    if (p.format == format) type.id = p.id;
  // A timestamp format is "ts", a unit letter, ':' and an optional zone. For example, "tsn:UTC"
  // gives unit index 3 (Nanosecond) and timezone "UTC", and "tsn:" gives an empty timezone.
  if (format.size() >= 4 && format.substr(0, 2) == "ts" && format[3] == ':') {
    constexpr std::string_view units = "smun";
    const auto unit = units.find(format[2]);
    if (unit == std::string_view::npos) return arrow_fail(fmt("invalid timestamp format '{}'", format));
    type.id = TypeId::Timestamp;
    type.unit = static_cast<TimestampUnit>(unit);
    type.timezone = std::string(format.substr(4));
  }
  if (format == "+s") {
    type.id = TypeId::Struct;
    // A negative count, or a positive count with no children array, is refused before any child is
    // indexed; each child is then parsed one level deeper.
    if (schema.n_children < 0 || (schema.n_children > 0 && schema.children == nullptr))
      return arrow_fail("struct schema with invalid children");
    type.children.reserve(static_cast<std::size_t>(schema.n_children));
    for (std::int64_t i = 0; i < schema.n_children; ++i) {
      if (schema.children[i] == nullptr) return arrow_fail("struct schema with a null child");
      auto child = parse_node(*schema.children[i], depth + 1);
      if (!child) return std::unexpected(std::move(child.error()));
      type.children.push_back(std::move(*child));
    }
  }
  // With a dictionary, the format names the key type. For example, "i" with a "u" dictionary
  // becomes Dictionary with index_type Int32 and values Utf8. Only the values' type is kept, not
  // their name or nullability.
  if (schema.dictionary != nullptr) {
    if (!is_integer(type.id)) return arrow_fail(fmt("dictionary index type '{}' is not an integer", format));
    auto values = parse_node(*schema.dictionary, depth + 1);
    if (!values) return std::unexpected(std::move(values.error()));
    type.index_type = type.id;
    type.id = TypeId::Dictionary;
    type.values = std::make_shared<const DataType>(std::move(values->type));
  }
  return field;
}

}  // namespace

// Relies on Int8 through UInt64 being consecutive in TypeId.
bool is_integer(TypeId id) { return id >= TypeId::Int8 && id <= TypeId::UInt64; }

std::string type_name(const DataType& type) {
  switch (type.id) {
    case TypeId::Timestamp:
      return fmt("Timestamp({}, {})", kUnitNames[static_cast<int>(type.unit)],
                 type.timezone.empty() ? std::string("None") : fmt("Some(\"{}\")", type.timezone));
    case TypeId::Struct:
      return "Struct";
    case TypeId::Dictionary:
      // Recurses into the value type, giving for example "Dictionary(Int32, Utf8)".
      return fmt("Dictionary({}, {})", primitive_name(type.index_type), type_name(*type.values));
    case TypeId::Other:
      // Other types are looked up by their full format string; an unlisted one is shown as "format
      // '...'".
      for (const auto& [format, name] : kOtherNames)
        if (format == type.format) return std::string(name);
      return fmt("format '{}'", type.format);
    default:
      return std::string(primitive_name(type.id));
  }
}

ArrowResult<Field> parse_schema(const ArrowSchema& schema) { return parse_node(schema, 0); }

// The schema is released whether or not parsing succeeds. Its release pointer is then cleared, so
// importing the same schema again is refused as already released.
ArrowResult<std::shared_ptr<const Field>> import_schema(ArrowSchema* schema) {
  if (schema == nullptr || schema->release == nullptr) return arrow_fail("schema already released");
  auto field = parse_schema(*schema);
  schema->release(schema);
  schema->release = nullptr;
  if (!field) return std::unexpected(std::move(field.error()));
  return std::make_shared<const Field>(std::move(*field));
}

}  // namespace lirn
