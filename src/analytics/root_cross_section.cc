#include "analytics/root_cross_section.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/fault.h"
#include "common/thread_pool.h"
#include "session/cs_grid.h"

namespace lirn {
namespace {

// Consecutive dates per claimed chunk: their rows lie close together within each instrument.
constexpr std::size_t kDateGrain = 16;

// The rule of one date's cells, the same as on a dense date-by-instrument grid.
void apply_to_cells(std::span<double> cells, const RootKind& kind) {
  if (cells.empty()) return;
  if (kind.kind == RootKind::Kind::CsScale) return cs_scale_grid(cells, cells.size(), kind.target);
  if (kind.kind != RootKind::Kind::CsUnary) fault("a time-series root has no per-date step");
  cross_section_grid(cells, cells.size(), kind.code);
}

}  // namespace

void apply_root_cross_section(std::span<double> column, const DateGroups& dates, const RowRecords& records,
                              const RootKind& kind) {
  parallel_for(dates.size(), [&](std::size_t g) {
    const std::span<const std::uint64_t> rows = dates.rows(g);
    struct Cells {
      std::vector<std::size_t> of_row;  // per row of the date: its cell
      std::vector<double> values;
    };
    thread_local Cells buffers;
    std::vector<std::size_t>& cell_of = buffers.of_row;
    std::vector<double>& cells = buffers.values;
    cell_of.clear();
    cells.clear();
    std::size_t record = 0, last = SIZE_MAX;
    for (const std::uint64_t row : rows) {
      record = records.record_of(row, record);
      // A record's rows at one date are adjacent: the later row's value replaces the earlier one's.
      if (record != last) cells.push_back(0.0);
      cells.back() = column[row];
      cell_of.push_back(cells.size() - 1);
      last = record;
    }
    apply_to_cells(cells, kind);
    for (std::size_t i = 0; i < rows.size(); ++i) column[rows[i]] = cells[cell_of[i]];
  }, kDateGrain);
}

}  // namespace lirn
