// The IC analysis of a factor against a label over a table: evaluation, root cross-sections, statistics.
#pragma once
#include <string>
#include <string_view>

#include "analytics/compute_result.h"
#include "analytics/date_statistics.h"
#include "common/error.h"
#include "session/panel_extraction.h"

namespace lirn {

// A bare field name becomes "$name"; a text holding '$' or '(' is kept as it is.
std::string to_field_expression(std::string_view text);

// Compiles both texts (the factor first), evaluates them for every instrument of the planned table on the
// worker pool and applies a cross-section root across the instruments per date (once when the texts are
// equal). An expression failing for one instrument leaves its rows NaN; one failing for every
// instrument adds a warning. Errors: the first compile error.
Result<ComputeResult> compute_factor_and_label(const PanelPlan& plan, const std::string& factor,
                                               const std::string& label);

// The per-date series and the summary inputs of a computed result. Errors: Eval "no data in
// ComputeResult" when the table holds no instrument.
Result<IcAnalysis> analyse_ic(const ComputeResult& result, const IcOptions& options);

}  // namespace lirn
