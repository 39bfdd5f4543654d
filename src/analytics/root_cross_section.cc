#include "analytics/root_cross_section.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/fault.h"
#include "common/thread_pool.h"
#include "session/cs_grid.h"

namespace lirn {
namespace {

// Dates per claimed chunk.
constexpr std::size_t kDateGrain = 16;

// The rule of one date's cells, the same as on a dense date-by-instrument grid.
void apply_to_cells(std::span<double> cells, const RootKind& kind) {
  if (cells.empty()) return;
  if (kind.kind == RootKind::Kind::CsScale) return cs_scale_grid(cells, cells.size(), kind.target);
  if (kind.kind != RootKind::Kind::CsUnary) fault("a time-series root has no per-date step");
  cross_section_grid(cells, cells.size(), kind.code);
}

}  // namespace

Status apply_root_cross_section(std::span<SymbolValues> records, const RecordDates& dates, std::string_view text,
                                const RootKind& kind) {
  // Columns of the records that hold the text; records without one take no part.
  std::vector<double*> columns(records.size(), nullptr);
  for (std::size_t k = 0; k < records.size(); ++k) {
    std::vector<double>* column = records[k].find(text);
    if (column == nullptr) continue;
    if (auto checked = value_column(records[k], text); !checked) return fail(std::move(checked.error()));
    columns[k] = column->data();
  }
  const DateGroups& groups = dates.groups();
  parallel_for(groups.size(), [&](std::size_t g) {
    const std::span<const std::uint64_t> rows = groups.rows(g);
    thread_local std::vector<RecordDates::Place> places;
    thread_local std::vector<std::size_t> cell_of;  // per row of the date: its cell
    thread_local std::vector<double> cells;
    places.clear();
    cell_of.clear();
    cells.clear();
    std::size_t from = 0;
    for (const std::uint64_t row : rows) {
      const RecordDates::Place p = dates.locate(row, from);
      from = p.record;
      if (columns[p.record] == nullptr) {
        cell_of.push_back(SIZE_MAX);
      } else {
        // A record's rows at one date are adjacent: the later row's value replaces the earlier one's.
        if (places.empty() || places.back().record != p.record) cells.push_back(0.0);
        cells.back() = columns[p.record][p.row];
        cell_of.push_back(cells.size() - 1);
      }
      places.push_back(p);
    }
    apply_to_cells(cells, kind);
    for (std::size_t i = 0; i < places.size(); ++i) {
      if (cell_of[i] != SIZE_MAX) columns[places[i].record][places[i].row] = cells[cell_of[i]];
    }
  }, kDateGrain);
  return {};
}

}  // namespace lirn
