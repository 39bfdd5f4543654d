#include "analytics/ic_analysis.h"

#include <utility>
#include <vector>

#include "analytics/record_dates.h"
#include "analytics/root_cross_section.h"
#include "eval/cs_cache.h"
#include "session/analysis_eval.h"
#include "session/factor_failures.h"
#include "session/factor_session.h"
#include "session/root_kind.h"

namespace lirn {

std::string to_field_expression(std::string_view text) {
  if (text.find_first_of("$(") != std::string_view::npos) return std::string(text);
  return "$" + std::string(text);
}

Result<FactorAndLabel> compute_factor_and_label(Panel panel, std::string factor, std::string label) {
  FactorSession session(std::move(panel), SessionConfig::default_config());
  clear_cs_cache();
  const std::vector<std::string> texts = {std::move(factor), std::move(label)};
  std::vector<CompiledHandle> compiled;
  std::vector<RootKind> kinds;
  for (const std::string& text : texts) {
    auto handle = session.compile(text);
    if (!handle) return fail(std::move(handle.error()));
    kinds.push_back(RootKind::of(**handle));
    compiled.push_back(std::move(*handle));
  }

  const SessionLayout& layout = session.layout;
  std::vector<NamedInstrument> tasks;
  tasks.reserve(layout.symbols.size());
  for (std::size_t i = 0; i < layout.symbols.size(); ++i) tasks.emplace_back(layout.symbols[i], layout.instruments[i]);
  SymbolResults evaluated =
      evaluate_symbols_by_name(tasks, compiled, kinds, session.panel, session.config.single_precision, texts);

  FactorAndLabel computed;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i == 1 && texts[1] == texts[0]) continue;
    auto warning = all_failed_warning(texts[i], evaluated.failures[i], tasks.size());
    if (warning) computed.warnings.push_back(std::move(*warning));
  }
  ComputeResult& out = computed.result;
  out.records.reserve(evaluated.results.size());
  for (SymbolResult& r : evaluated.results) {
    out.records.push_back({std::move(r.symbol), std::move(r.dates), {}, std::move(r.values)});
  }
  out.factor = texts[0];
  out.label = texts[1];

  if (!out.records.empty() && !(kinds[0].is_time_series() && kinds[1].is_time_series())) {
    const RecordDates dates(out.records);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (kinds[i].is_time_series() || (i == 1 && texts[1] == texts[0])) continue;
      if (auto ok = apply_root_cross_section(out.records, dates, texts[i], kinds[i]); !ok) return fail(std::move(ok.error()));
    }
  }
  return computed;
}

Result<IcAnalysis> analyse_ic(const ComputeResult& result, const IcOptions& options) {
  auto inputs = collect_summary_inputs(result.records, result.factor, result.label, options.dropna);
  if (!inputs) return fail(std::move(inputs.error()));
  IcAnalysis out;
  out.series = compute_ic_series(inputs->pairs_by_date, options.winsor, options.groups);
  out.inputs = std::move(*inputs);
  return out;
}

}  // namespace lirn
