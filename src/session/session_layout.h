// The row layout of a call's output: instruments in byte order of their names, their global rows, the
// key columns and the date groups.
#pragma once
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "arrow/export_array.h"
#include "data/factor_data.h"
#include "eval/cs_workspace.h"
#include "session/date_groups.h"

namespace lirn {

// Global rows are numbered from 0, instrument after instrument in the order of `symbols`, each in its
// own row order; instrument i owns [row_offsets[i], row_offsets[i + 1]).
class SessionLayout {
public:
  // Reads the panel, which must outlive the layout and stay unchanged.
  explicit SessionLayout(const Panel& panel);
  // The same over a gathered panel, whose instruments come in byte order of their names (`ordered`, views
  // into the panel) and whose date-times block and symbol keys already lie in the layout's row order and
  // become the dt and symbol columns.
  SessionLayout(std::span<const SymbolData> ordered, ExportBuffer<std::int64_t> dates_in_order,
                ExportBuffer<std::int32_t> keys_in_order);
  SessionLayout(const SessionLayout&) = delete;
  SessionLayout& operator=(const SessionLayout&) = delete;

  std::vector<std::string> symbols;             // ascending by their UTF-8 bytes
  std::vector<const FactorData*> instruments;   // the panel's data of each symbol
  std::vector<std::uint64_t> row_offsets;       // symbols.size() + 1 entries, from 0
  std::uint64_t total_rows = 0;
  std::vector<ExportField> key_fields;          // "dt" then "symbol", not nullable
  ExportArray dt_array;                         // nanosecond timestamps, one per global row
  ExportArray symbol_array;                     // Int32 keys into `symbols`, one per global row

  // The rows of each distinct date-time; built on first use (calls with no cross-section root never
  // need them), from the thread that drives the call.
  const DateGroups& date_groups() const;

private:
  void order_instruments(std::span<const SymbolData> ordered);

  mutable std::once_flag groups_built_;
  mutable DateGroups date_groups_;
};

}  // namespace lirn
