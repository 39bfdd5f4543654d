// Checks that a batch is ordered by (dt, symbol text), as ts_norm requires.
#pragma once
#include <cstdint>
#include <span>

#include "utils/common/string_column.h"
#include "utils/common/utils_error.h"

namespace lirn {

// Schema "symbols and dt length mismatch", then Message "df must be sorted by dt, symbol" at the first
// row that orders before its predecessor (dt as signed integers, then the texts bytewise).
UtilsStatus check_sorted_dt_symbol(const Utf8Strings& symbols, std::span<const std::int64_t> dt);

// The same over a dictionary column: the texts are the dictionary entries of the keys; every key,
// null slots included, must index the dictionary (else a Schema error).
UtilsStatus check_sorted_dt_symbol_dict(std::span<const std::int32_t> keys, const Utf8Strings& dictionary,
                                        std::span<const std::int64_t> dt);

}  // namespace lirn
