/*
 * Reads and type-checks the columns that the utils functions take from a record batch, returning
 * spans into the batch's buffers or, on the first failed check, its text as a ColumnError. The
 * private helpers each make one check: presence, Float64, Int64, nulls in a key column, or symbol
 * kind. The three public column families run these checks in their own fixed order, so which error
 * is reported depends on that order. Symbol columns also get an instrument index with a UTF-8
 * check, and an order check that picks its routine by symbol kind.
 */
#include "utils/common/batch_columns.h"

#include "common/format.h"
#include "common/unicode.h"
#include "utils/common/sort_check.h"

namespace lirn {

namespace {

std::unexpected<ColumnError> column_fail(std::string text) { return std::unexpected(ColumnError{std::move(text)}); }

// A key column with a null slot: the values under it are whatever the buffers hold.
std::unexpected<ColumnError> has_nulls(std::string_view name) {
  // The Schema error is turned into its display text, so this ColumnError carries the schema
  // prefix that the other column failures lack.
  return column_fail(UtilsError::schema(fmt("column '{}' contains null values", name)).display());
}

ColumnResult<const ArrayView*> find(const RecordBatch& batch, std::string_view name) {
  const auto i = batch.find_column(name);
  if (!i) return column_fail(fmt("missing '{}' column", name));
  return &batch.column(*i);
}

ColumnResult<FloatColumn> float64_of(const ArrayView& array, std::string_view name) {
  if (array.type().id != TypeId::Float64) return column_fail(fmt("{} column must be Float64", name));
  // Nulls are allowed in value columns: only a flag saying whether any exist is kept beside the
  // raw values.
  return FloatColumn{array.values<double>(), array.null_count() > 0};
}

ColumnResult<std::span<const std::int64_t>> dt_of(const ArrayView& array) {
  if (array.type().id != TypeId::Int64) return column_fail("dt column must be Int64");
  return array.values<std::int64_t>();
}

ColumnResult<void> dt_without_nulls(const ArrayView& array) {
  if (array.null_count() > 0) return has_nulls("dt");
  return {};
}

// Whether a dictionary column has a null slot or a slot whose key selects a null entry.
bool dictionary_has_nulls(const ArrayView& array) {
  if (array.null_count() > 0) return true;
  const ArrayView& dictionary = array.dictionary();
  // With no null dictionary entry, no key can select one, so the key scan is skipped.
  if (dictionary.null_count() == 0) return false;
  // Every slot is valid, so every key indexes the dictionary.
  for (const std::int32_t key : array.values<std::int32_t>())
    if (!dictionary.is_valid(key)) return true;
  return false;
}

ColumnResult<SymbolColumn> symbol_of(const ArrayView& array) {
  const DataType& type = array.type();
  if (type.id == TypeId::Utf8) {
    if (array.null_count() > 0) return has_nulls("symbol");
    return SymbolColumn{false, utf8_strings(array), {}};
  }
  if (type.id == TypeId::Dictionary && type.index_type == TypeId::Int32 && type.values != nullptr &&
      type.values->id == TypeId::Utf8) {
    if (dictionary_has_nulls(array)) return has_nulls("symbol");
    // The keys are each row's Int32 index into the dictionary strings.
    return SymbolColumn{true, utf8_strings(array.dictionary()), array.values<std::int32_t>()};
  }
  return column_fail(fmt("symbol column must be Utf8 or Dictionary<Int32,Utf8>, got {}", type_name(type)));
}

}  // namespace

Utf8Strings utf8_strings(const ArrayView& array) {
  // An empty array returns empty strings, so string(0) is never read on zero rows.
  if (array.length() == 0) return {};
  // values<int32_t>() starts at the array's first offset; the offsets buffer holds one entry more.
  const std::span<const std::int32_t> first = array.values<std::int32_t>();
  // For a 3-row array, values gives 3 offsets; widening to 4 lets string i run from offsets[i] to
  // offsets[i+1].
  const std::span<const std::int32_t> offsets(first.data(), first.size() + 1);
  // string(0) starts offsets[0] bytes into the data buffer.
  const char* data = array.string(0).data() - offsets[0];
  // The data pointer is moved back so raw offsets index it directly: for a sliced array with
  // offsets[0] = 40, data points 40 bytes before the first string.
  return Utf8Strings{offsets, data};
}

UtilsResult<SymbolIndex> symbol_index_of(const SymbolColumn& symbol) {
  auto index = symbol.is_dictionary ? SymbolIndex::from_dictionary(symbol.keys, symbol.strings.size())
                                    : SymbolIndex::from_utf8(symbol.strings);
  // A failure building the index is passed on unchanged.
  if (!index) return index;
  // One text per group, read at the group's first row: each distinct text is checked once.
  std::size_t first_bad = SIZE_MAX;
  for (const SymbolIndex::Group& group : index->groups()) {
    const std::size_t row = group.front();
    // For Utf8 the row is itself the string entry; for a dictionary the row's key picks the entry.
    const std::size_t entry = symbol.is_dictionary ? static_cast<std::size_t>(symbol.keys[row]) : row;
    // Groups are not visited in row order, so the smallest bad row is kept rather than stopping at
    // the first hit: if groups starting at rows 5 and 2 both fail, row 2 is reported.
    if (row < first_bad && !is_valid_utf8(symbol.strings.at(entry))) first_bad = row;
  }
  if (first_bad != SIZE_MAX) return fail(UtilsError::schema(invalid_utf8_message("symbol", first_bad)));
  return index;
}

UtilsStatus check_sorted_dt_symbol_of(const SymbolColumn& symbol, std::span<const std::int64_t> dt) {
  return symbol.is_dictionary ? check_sorted_dt_symbol_dict(symbol.keys, symbol.strings, dt)
                              : check_sorted_dt_symbol(symbol.strings, dt);
}

ColumnResult<DtFactorColumns> dt_factor_columns(const RecordBatch& batch, std::string_view factor) {
  auto dt = find(batch, "dt");
  // The error is rewrapped because each result has a different value type.
  if (!dt) return std::unexpected(dt.error());
  auto f = find(batch, factor);
  if (!f) return std::unexpected(f.error());
  auto dt_values = dt_of(**dt);
  if (!dt_values) return std::unexpected(dt_values.error());
  auto f_values = float64_of(**f, factor);
  if (!f_values) return std::unexpected(f_values.error());
  // The dt null check runs after both type checks, so a mistyped factor is reported before nulls
  // in dt.
  if (auto ok = dt_without_nulls(**dt); !ok) return std::unexpected(ok.error());
  return DtFactorColumns{*dt_values, *f_values};
}

ColumnResult<EventColumns> event_columns(const RecordBatch& batch, std::string_view factor,
                                         std::string_view price_column) {
  auto sym = find(batch, "symbol");
  if (!sym) return std::unexpected(sym.error());
  auto f = find(batch, factor);
  if (!f) return std::unexpected(f.error());
  auto p = find(batch, price_column);
  if (!p) return std::unexpected(p.error());
  auto f_values = float64_of(**f, factor);
  if (!f_values) return std::unexpected(f_values.error());
  auto p_values = float64_of(**p, price_column);
  if (!p_values) return std::unexpected(p_values.error());
  // The symbol kind and its nulls are checked last, after both value columns have passed.
  auto symbols = symbol_of(**sym);
  if (!symbols) return std::unexpected(symbols.error());
  return EventColumns{*symbols, *f_values, *p_values};
}

ColumnResult<TsNormColumns> ts_norm_columns(const RecordBatch& batch, std::string_view factor) {
  auto sym = find(batch, "symbol");
  if (!sym) return std::unexpected(sym.error());
  auto f = find(batch, factor);
  if (!f) return std::unexpected(f.error());
  auto dt = find(batch, "dt");
  if (!dt) return std::unexpected(dt.error());
  auto f_values = float64_of(**f, factor);
  if (!f_values) return std::unexpected(f_values.error());
  auto dt_values = dt_of(**dt);
  if (!dt_values) return std::unexpected(dt_values.error());
  if (auto ok = dt_without_nulls(**dt); !ok) return std::unexpected(ok.error());
  // As in event_columns, the symbol checks come after every dt check.
  auto symbols = symbol_of(**sym);
  if (!symbols) return std::unexpected(symbols.error());
  return TsNormColumns{*symbols, *f_values, *dt_values};
}

}  // namespace lirn
