// The cross-section of a factor's root operator across the records of an analysis, date by date.
#pragma once
#include <span>
#include <string_view>

#include "analytics/compute_result.h"
#include "analytics/record_dates.h"
#include "common/error.h"
#include "session/root_kind.h"

namespace lirn {

// Rewrites the column stored under text in every record that holds one: per date (on the worker pool),
// each record takes part with one cell, the value of its last row at that date-time; the cells get the
// per-date rule of `kind` (a cross-section statistic or CSScale) and every row of the record at that
// date receives its cell's result. A column shorter than its record's dates is an Eval error.
Status apply_root_cross_section(std::span<SymbolValues> records, const RecordDates& dates, std::string_view text,
                                const RootKind& kind);

}  // namespace lirn
