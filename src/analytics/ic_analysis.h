// The IC analysis of a factor against a label over a Panel: evaluation, root cross-sections, statistics.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "analytics/compute_result.h"
#include "analytics/ic_series.h"
#include "analytics/summary_inputs.h"
#include "common/error.h"
#include "data/factor_data.h"

namespace lirn {

// A bare field name becomes "$name"; a text holding '$' or '(' is kept as it is.
std::string to_field_expression(std::string_view text);

// Compiles both texts (the factor first) in a session over the panel, evaluates them for every
// instrument on the worker pool and applies a cross-section root across the instruments per date.
// Records are in ascending byte order of the symbols; an expression failing for one instrument leaves
// its column NaN, and one failing for every instrument adds a warning text under its text (once when
// the label's text is the factor's). Errors: the first compile error.
struct FactorAndLabel {
  ComputeResult result;
  std::vector<std::string> warnings;  // the factor's first
};
Result<FactorAndLabel> compute_factor_and_label(Panel panel, std::string factor, std::string label);

struct IcAnalysis {
  IcSeries series;
  SummaryInputs inputs;
};

// The per-date series and the summary inputs of a computed result.
Result<IcAnalysis> analyse_ic(const ComputeResult& result, const IcOptions& options);

}  // namespace lirn
