// extract_panel: splits the imported input batches into a Panel, one FactorData per instrument.
#pragma once
#include <span>

#include "arrow/record_batch.h"
#include "common/error.h"
#include "data/factor_data.h"

namespace lirn {

// Reads the batches of one table (one schema, read in place, no concatenated copy) and gathers every
// instrument's rows, in input order, into its own date and field vectors. Key columns: the first named
// exactly "dt" (a timestamp of any unit; any time zone is ignored, values are UTC wall-clock) and "symbol"
// (Utf8 or LargeUtf8). Fields: every other integer or floating-point column (Float16 excepted), read as
// doubles, nulls as NaN, named by normalize_field_name (the last of equally named columns wins, under the
// first one's name). Eval errors: a missing or mistyped key column, nulls in a key column, a dt value
// outside the nanosecond range, two instruments whose names differ only in case.
Result<Panel> extract_panel(std::span<const RecordBatch> batches);

}  // namespace lirn
