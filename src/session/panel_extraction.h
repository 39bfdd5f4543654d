// extract_panel: splits the imported input batches into a Panel, one FactorData per instrument.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arrow/export_array.h"
#include "arrow/record_batch.h"
#include "common/error.h"
#include "data/factor_data.h"
#include "eval/cs_workspace.h"
#include "eval/row_wise.h"

namespace lirn {

// The checked key columns of a table: the instruments, where every input row goes, and the columns
// that supply the fields. The rows are split into pieces, consecutive rows inside one batch; a row's
// instrument is known by its number within its piece. The pieces form one chain of consecutive pieces per
// pool thread, long pieces first. Reads the batches, which must outlive it.
struct PanelPlan {
  struct FieldSource {
    std::string key;     // the field's name, normalised
    std::size_t column;  // the column that supplies its values
  };
  struct Piece {
    std::size_t batch = 0;
    std::int64_t begin = 0, end = 0;       // rows of the batch
    std::size_t first_row = 0;             // global input row of `begin`
    std::vector<std::string_view> spelled;  // by local number, in order of first appearance; views into the batch
    std::vector<std::uint64_t> count;       // by local number: rows in the piece
    std::vector<std::uint32_t> instrument;  // by local number: the table's number
    std::vector<std::uint64_t> first_slot;  // by local number: the slot of the piece's first row among the instrument's
    std::vector<std::uint32_t> same_before;  // by local number: the same instrument's in the piece before, or none
    std::size_t runs = 0;                   // runs of consecutive rows of one instrument
    // By window of kWindowRows rows from `begin`: the rows from one row of an instrument to its next when
    // the window repeats the instruments of its first rows in one order throughout (see repeat_period),
    // else 0.
    std::vector<std::uint32_t> window_period;
  };
  // Rows of a piece read together while it is gathered: a window.
  static constexpr std::size_t kWindowRows = 32768;
  std::span<const RecordBatch> batches;
  std::size_t dt_column = 0;
  std::vector<std::string> names;          // by instrument number, in order of first appearance
  std::vector<std::size_t> counts;         // rows per instrument
  std::vector<Piece> pieces;               // in input order
  std::vector<std::size_t> chains;         // the first piece of each chain of consecutive pieces, then their count
  std::shared_ptr<std::uint32_t[]> local;  // per global input row: its instrument's number within its piece
  std::vector<FieldSource> fields;         // in column order of their first column
};

// Reads the batches of one table (one schema, read in place, no concatenated copy) and places every row.
// Key columns: the first named exactly "dt" (a timestamp of any unit; any time zone is ignored, values are
// UTC wall-clock) and "symbol" (Utf8 or LargeUtf8). Fields: every other integer or floating-point column
// (Float16 excepted), named by normalize_field_name (the last of equally named columns wins, under the
// first one's name). Eval errors: a missing or mistyped key column, nulls in a key column, a dt value
// outside the nanosecond range, two instruments whose names differ only in case.
Result<PanelPlan> plan_panel(std::span<const RecordBatch> batches);

// Columns computed from the input rows themselves and placed like the fields: each one a program over
// its row's fields (every one of them a field of the table), evaluated on the worker pool over windows of
// consecutive input rows.
struct RowColumns {
  std::vector<const RowProgram*> programs;
  std::vector<std::span<double>> dest;  // one per program, every global row, in the gathered order
};

// A Panel whose instruments view blocks shared by all of them: every instrument's rows lie in one
// block per column, instrument after instrument in byte order of their names, in input order inside.
struct GatheredPanel {
  Panel panel;
  std::vector<SymbolData> in_order;        // the panel's instruments in byte order of their names
  ExportBuffer<std::int64_t> dt;           // the date-times block, as nanoseconds since the epoch
  ExportBuffer<std::int32_t> symbol_keys;  // by row of the blocks: its instrument's place in in_order
};

// Gathers every instrument's rows, in input order, on the worker pool, one pass over the input: the
// date-times, the symbol keys, the fields whose normalised name `wanted` accepts (all when it is empty), read as doubles,
// nulls as NaN, and the row columns when given. Raises no error.
GatheredPanel gather_panel(const PanelPlan& plan, const std::function<bool(std::string_view key)>& wanted = {},
                           const RowColumns* row_columns = nullptr);

// plan_panel, then gather_panel of every field.
Result<Panel> extract_panel(std::span<const RecordBatch> batches);

}  // namespace lirn
