/*
 * Turns a factor text and a label text into evaluated columns, then runs the per-date IC pass on
 * them. compute_factor_and_label evaluates the texts, transforms each non-time-series column
 * across instruments per date in place, and gathers warnings for texts that failed everywhere.
 * analyse_ic passes the result's date groups, row offsets and both columns to analyse_dates.
 */
#include "analytics/ic_analysis.h"

#include <utility>
#include <vector>

#include "analytics/root_cross_section.h"
#include "analytics/row_records.h"
#include "session/factor_failures.h"

namespace lirn {

std::string to_field_expression(std::string_view text) {
  // Either character is enough, so "close" becomes "$close" while "$close" and "mean(close, 5)"
  // are returned as given.
  if (text.find_first_of("$(") != std::string_view::npos) return std::string(text);
  return "$" + std::string(text);
}

Result<ComputeResult> compute_factor_and_label(const PanelPlan& plan, const std::string& factor,
                                               const std::string& label) {
  std::vector<std::string> texts = {factor};
  // Equal texts are evaluated once, so columns then has one entry and front() and back() below
  // name the same column.
  if (label != factor) texts.push_back(label);
  auto evaluated = evaluate_factors(plan, texts);
  if (!evaluated) return fail(std::move(evaluated.error()));

  std::vector<ExportBuffer<double>>& columns = evaluated->columns;
  const SessionLayout& layout = evaluated->session->layout;
  if (layout.total_rows > 0) {
    const RowRecords records(layout.row_offsets);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const RootKind& kind = evaluated->kinds[i];
      if (!kind.is_time_series()) apply_root_cross_section(columns[i].span(), layout.date_groups(), records, kind);
    }
  }
  std::vector<std::string> warnings;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto warning = all_failed_warning(texts[i], evaluated->failures[i], layout.symbols.size());
    if (warning) warnings.push_back(std::move(*warning));
  }
  const std::span<const double> factor_column = columns.front().span();
  const std::span<const double> label_column = columns.back().span();
  return ComputeResult{std::move(*evaluated), factor_column, label_column, std::move(warnings)};
}

Result<IcAnalysis> analyse_ic(const ComputeResult& result, const IcOptions& options) {
  const SessionLayout& layout = result.layout();
  // A table with no instrument fails here, before any date work.
  if (layout.symbols.empty()) return fail(FactorError::eval("no data in ComputeResult"));
  return analyse_dates(layout.date_groups(), RowRecords(layout.row_offsets), result.factor, result.label, options);
}

}  // namespace lirn
