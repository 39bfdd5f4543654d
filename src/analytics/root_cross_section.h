// The cross-section of a factor's root operator across the instruments of an analysis, date by date.
#pragma once
#include <span>

#include "analytics/row_records.h"
#include "session/date_groups.h"
#include "session/root_kind.h"

namespace lirn {

// Rewrites a column of global rows per date (on the worker pool): each record takes part with one cell,
// the value of its last row at that date-time; the cells get the per-date rule of `kind` (a cross-section
// statistic or CSScale, as on a dense date-by-instrument grid) and every row of the record at that date
// receives its cell's result.
void apply_root_cross_section(std::span<double> column, const DateGroups& dates, const RowRecords& records,
                              const RootKind& kind);

}  // namespace lirn
