// The column look-ups and type checks of the utils functions, each family in its fixed order and texts.
#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "arrow/array_view.h"
#include "arrow/record_batch.h"
#include "utils/common/float_column.h"
#include "utils/common/string_column.h"
#include "utils/common/symbol_index.h"
#include "utils/common/utils_error.h"

namespace lirn {

// A failed column check: the text Python raises as ValueError, without prefix.
struct ColumnError {
  std::string text;
};

template <class T>
using ColumnResult = std::expected<T, ColumnError>;

// A symbol column: Utf8 (strings are the symbols) or a dictionary of Int32 keys over Utf8 values (strings
// are the dictionary entries).
struct SymbolColumn {
  bool is_dictionary = false;
  Utf8Strings strings;
  std::span<const std::int32_t> keys;
};

// The symbols as a string view of a Utf8 array.
Utf8Strings utf8_strings(const ArrayView& array);

// The instrument groups of a symbol column (first appearance for Utf8, dictionary order otherwise). Schema
// error naming the first row whose text is not valid UTF-8.
UtilsResult<SymbolIndex> symbol_index_of(const SymbolColumn& symbol);

// The (dt, symbol text) order check for either kind of symbol column.
UtilsStatus check_sorted_dt_symbol_of(const SymbolColumn& symbol, std::span<const std::int64_t> dt);

// Each check below ends with the key columns it reads: a null slot in `dt` or `symbol` (a null key or a
// key selecting a null dictionary entry) is refused with the Schema display text "schema error: column
// '{}' contains null values".

// cs_sorting_weights and direct_exposure_weights: dt present, factor present, dt Int64, factor Float64,
// dt nulls.
struct DtFactorColumns {
  std::span<const std::int64_t> dt;
  FloatColumn factor;
};
ColumnResult<DtFactorColumns> dt_factor_columns(const RecordBatch& batch, std::string_view factor);

// event_driven_weights: symbol, factor and price present, factor and price Float64, then the symbol type
// and its nulls.
struct EventColumns {
  SymbolColumn symbol;
  FloatColumn factor;
  FloatColumn price;
};
ColumnResult<EventColumns> event_columns(const RecordBatch& batch, std::string_view factor,
                                         std::string_view price_column);

// ts_norm: symbol, factor and dt present, factor Float64, dt Int64, dt nulls, then the symbol type and
// its nulls.
struct TsNormColumns {
  SymbolColumn symbol;
  FloatColumn factor;
  std::span<const std::int64_t> dt;
};
ColumnResult<TsNormColumns> ts_norm_columns(const RecordBatch& batch, std::string_view factor);

}  // namespace lirn
