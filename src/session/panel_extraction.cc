#include "session/panel_extraction.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/fault.h"
#include "common/format.h"
#include "common/unicode.h"

namespace lirn {
namespace {

constexpr const char* kDt = "dt";
constexpr const char* kSymbol = "symbol";

FactorError column_not_found(const char* name) { return FactorError::eval(fmt("column '{}' not found", name)); }
FactorError column_has_nulls(const char* name) { return FactorError::eval(fmt("column '{}' contains null values", name)); }

bool is_field_type(TypeId id) {
  return is_integer(id) || id == TypeId::Float32 || id == TypeId::Float64;
}

// Where every input row goes: its instrument and its position among that instrument's rows.
struct RowPlacement {
  std::vector<std::string> names;        // by instrument number
  std::vector<std::size_t> counts;       // rows per instrument
  std::vector<std::uint32_t> instrument;  // per global input row
  std::vector<std::uint32_t> slot;        // per global input row
};

Result<RowPlacement> place_rows(std::span<const RecordBatch> batches, std::size_t symbol_col, std::size_t total) {
  RowPlacement p;
  p.instrument.resize(total);
  p.slot.resize(total);
  std::unordered_map<std::string_view, std::uint32_t> numbers;  // views into the batches' buffers
  std::string_view last;
  std::uint32_t last_number = 0;
  bool have_last = false;
  std::size_t row = 0;
  for (const RecordBatch& batch : batches) {
    const ArrayView& symbols = batch.column(symbol_col);
    if (symbols.null_count() > 0) return fail(column_has_nulls(kSymbol));
    for (std::int64_t i = 0; i < symbols.length(); ++i, ++row) {
      const std::string_view s = symbols.string(i);
      if (!have_last || s != last) {
        auto [it, added] = numbers.try_emplace(s, static_cast<std::uint32_t>(p.names.size()));
        if (added) {
          if (p.names.size() == std::numeric_limits<std::uint32_t>::max())
            return fail(FactorError::eval("too many instruments"));
          p.names.emplace_back(s);
          p.counts.push_back(0);
        }
        last = s;
        last_number = it->second;
        have_last = true;
      }
      std::size_t& count = p.counts[last_number];
      if (count == std::numeric_limits<std::uint32_t>::max())
        return fail(FactorError::eval(fmt("instrument '{}' has too many rows", p.names[last_number])));
      p.instrument[row] = last_number;
      p.slot[row] = static_cast<std::uint32_t>(count++);
    }
  }
  // Names are keys without regard to case: two spellings of one name would merge two instruments.
  CaseInsensitiveMap<std::uint32_t> folded;
  folded.reserve(p.names.size());
  for (std::uint32_t i = 0; i < p.names.size(); ++i) {
    auto [it, added] = folded.try_emplace(p.names[i], i);
    if (!added)
      return fail(FactorError::eval(fmt("instruments '{}' and '{}' differ only in case; write each instrument's "
                                        "name one way", p.names[it->second], p.names[i])));
  }
  return p;
}

std::int64_t nanos_per_unit(TimestampUnit unit) {
  switch (unit) {
    case TimestampUnit::Second: return 1'000'000'000;
    case TimestampUnit::Millisecond: return 1'000'000;
    case TimestampUnit::Microsecond: return 1'000;
    case TimestampUnit::Nanosecond: return 1;
  }
  return 1;
}

// One pass over a column of every batch, writing each row's converted value straight into its instrument's
// vector: out[instrument][slot] = convert(value), or if_null for a null slot.
template <class In, class Out, class Convert>
void scatter(std::span<const RecordBatch> batches, std::size_t col, const RowPlacement& p,
             std::vector<std::vector<Out>>& out, Convert convert, Out if_null) {
  std::vector<Out*> base(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) base[i] = out[i].data();
  std::size_t row = 0;
  for (const RecordBatch& batch : batches) {
    const ArrayView& view = batch.column(col);
    const auto values = view.values<In>();
    const std::uint32_t* instrument = p.instrument.data() + row;
    const std::uint32_t* slot = p.slot.data() + row;
    const std::size_t n = values.size();
    if (view.null_count() == 0) {
      for (std::size_t i = 0; i < n; ++i) base[instrument[i]][slot[i]] = convert(values[i]);
    } else {
      for (std::size_t i = 0; i < n; ++i)
        base[instrument[i]][slot[i]] = view.is_valid(static_cast<std::int64_t>(i)) ? convert(values[i]) : if_null;
    }
    row += n;
  }
}

template <class T>
void scatter_as_double(std::span<const RecordBatch> batches, std::size_t col, const RowPlacement& p,
                       std::vector<std::vector<double>>& out) {
  scatter<T, double>(batches, col, p, out, [](T v) { return static_cast<double>(v); },
                     std::numeric_limits<double>::quiet_NaN());
}

void scatter_field(TypeId id, std::span<const RecordBatch> batches, std::size_t col, const RowPlacement& p,
                   std::vector<std::vector<double>>& out) {
  switch (id) {
    case TypeId::Int8: return scatter_as_double<std::int8_t>(batches, col, p, out);
    case TypeId::UInt8: return scatter_as_double<std::uint8_t>(batches, col, p, out);
    case TypeId::Int16: return scatter_as_double<std::int16_t>(batches, col, p, out);
    case TypeId::UInt16: return scatter_as_double<std::uint16_t>(batches, col, p, out);
    case TypeId::Int32: return scatter_as_double<std::int32_t>(batches, col, p, out);
    case TypeId::UInt32: return scatter_as_double<std::uint32_t>(batches, col, p, out);
    case TypeId::Int64: return scatter_as_double<std::int64_t>(batches, col, p, out);
    case TypeId::UInt64: return scatter_as_double<std::uint64_t>(batches, col, p, out);
    case TypeId::Float32: return scatter_as_double<float>(batches, col, p, out);
    case TypeId::Float64: return scatter_as_double<double>(batches, col, p, out);
    default: fault("not a field type");
  }
}

template <class T>
std::vector<std::vector<T>> sized_like(const RowPlacement& p) {
  std::vector<std::vector<T>> out(p.names.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i].resize(p.counts[i]);
  return out;
}

Result<std::vector<std::vector<DateTime>>> read_dates(std::span<const RecordBatch> batches, std::size_t col,
                                                      const RowPlacement& p) {
  const std::int64_t scale = nanos_per_unit(batches.front().field(col).type.unit);
  std::size_t row = 0;
  for (const RecordBatch& batch : batches) {
    const ArrayView& view = batch.column(col);
    if (view.null_count() > 0) return fail(column_has_nulls(kDt));
    if (scale == 1) continue;
    for (const std::int64_t v : view.values<std::int64_t>()) {
      std::int64_t ns;
      if (__builtin_mul_overflow(v, scale, &ns))
        return fail(FactorError::eval(fmt("column 'dt' value {} at row {} is outside the nanosecond range "
                                          "(1677-09-21 to 2262-04-11)", v, row)));
      ++row;
    }
  }
  auto dates = sized_like<DateTime>(p);
  scatter<std::int64_t, DateTime>(
      batches, col, p, dates, [scale](std::int64_t v) { return DateTime::from_nanos(v * scale); }, DateTime());
  return dates;
}

}  // namespace

Result<Panel> extract_panel(std::span<const RecordBatch> batches) {
  if (batches.empty()) return Panel{};
  const RecordBatch& first = batches.front();
  for (const RecordBatch& b : batches)
    if (b.schema_ptr() != first.schema_ptr()) fault("extract_panel needs batches of one schema");

  const auto dt_col = first.find_column(kDt);
  if (!dt_col) return fail(column_not_found(kDt));
  const auto symbol_col = first.find_column(kSymbol);
  if (!symbol_col) return fail(column_not_found(kSymbol));
  const TypeId symbol_type = first.field(*symbol_col).type.id;
  if (symbol_type != TypeId::Utf8 && symbol_type != TypeId::LargeUtf8)
    return fail(FactorError::eval("symbol column must be string type (Utf8 or LargeUtf8)"));
  if (first.field(*dt_col).type.id != TypeId::Timestamp)
    return fail(FactorError::eval("date column must be timestamp type"));

  std::size_t total = 0;
  for (const RecordBatch& b : batches) total += static_cast<std::size_t>(b.num_rows());
  auto placement = place_rows(batches, *symbol_col, total);
  if (!placement) return fail(std::move(placement.error()));
  const RowPlacement& p = *placement;
  auto dates = read_dates(batches, *dt_col, p);
  if (!dates) return fail(std::move(dates.error()));

  // Field columns: a later column whose name equals an earlier one's (ignoring case) supplies the values,
  // under the earlier column's name.
  struct FieldSource {
    std::string key;
    std::size_t column;
  };
  std::vector<FieldSource> sources;
  CaseInsensitiveMap<std::size_t> source_of;
  for (std::size_t c = 0; c < first.num_columns(); ++c) {
    if (c == *dt_col || c == *symbol_col || !is_field_type(first.field(c).type.id)) continue;
    std::string key = normalize_field_name(first.field(c).name);
    if (auto it = source_of.find(key); it != source_of.end()) {
      sources[it->second].column = c;
    } else {
      source_of.emplace(key, sources.size());
      sources.push_back({std::move(key), c});
    }
  }

  std::vector<FieldMap> fields(p.names.size());
  for (const FieldSource& source : sources) {
    auto values = sized_like<double>(p);
    scatter_field(first.field(source.column).type.id, batches, source.column, p, values);
    for (std::size_t i = 0; i < values.size(); ++i) fields[i].emplace(source.key, std::move(values[i]));
  }

  Panel panel;
  panel.reserve(p.names.size());
  for (std::size_t i = 0; i < p.names.size(); ++i) {
    auto data = FactorData::create(std::move((*dates)[i]), std::move(fields[i]));
    if (!data) return fail(std::move(data.error()));
    panel.emplace(p.names[i], std::move(*data));
  }
  return panel;
}

}  // namespace lirn
