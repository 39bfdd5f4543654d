#include "session/compute_driver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/fault.h"
#include "common/thread_pool.h"
#include "eval/cs_cache.h"
#include "eval/evaluate.h"
#include "eval/row_wise.h"
#include "session/cross_section_pass.h"
#include "session/factor_failures.h"
#include "session/factor_session.h"
#include "session/symbol_pass.h"

namespace lirn {
namespace {

// Rows per claimed chunk when a column is filled.
constexpr std::size_t kFillGrain = 1 << 16;

void fill_nan(std::span<double> column, double fill) {
  parallel_for_ranges(column.size(), kFillGrain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      if (std::isnan(column[r])) column[r] = fill;
    }
  });
}

// The error of a factor that reads only its own row when it reads a field the table lacks: the error its
// evaluation over any rows gives, found by evaluating it over none.
std::optional<FactorError> missing_field_error(const CompiledExpr& factor, const RootKind& kind, const RowProgram& program,
                                              const PanelPlan& plan, bool single_precision) {
  CaseInsensitiveSet present;
  for (const PanelPlan::FieldSource& field : plan.fields) present.insert(field.key);
  if (std::all_of(program.fields().begin(), program.fields().end(),
                  [&](const std::string& key) { return present.contains(key); }))
    return std::nullopt;
  FieldViews none;
  for (const PanelPlan::FieldSource& field : plan.fields) none.emplace(field.key, std::span<const double>());
  auto no_rows = FactorData::view({}, std::move(none), nullptr);
  if (!no_rows) fault("an empty field's length differs from no dates");
  static const Panel no_workspace;
  auto done = evaluate_factor_into(factor, kind, *no_rows, no_workspace, single_precision, {});
  if (done) fault("a factor reading a missing field evaluated");
  return std::move(done.error());
}

// An all-NaN column: a factor that failed for every instrument.
void fill_all_nan(std::span<double> column) {
  parallel_for_ranges(column.size(), kFillGrain, [&](std::size_t begin, std::size_t end) {
    std::fill(column.begin() + static_cast<std::ptrdiff_t>(begin), column.begin() + static_cast<std::ptrdiff_t>(end),
              std::numeric_limits<double>::quiet_NaN());
  });
}

}  // namespace

Result<EvaluatedFactors> evaluate_factors(const PanelPlan& plan, std::span<const std::string> factors) {
  // Compiled before the panel exists, by the compiler the session then takes over: only the fields the
  // factors read are gathered.
  auto compiler = std::make_unique<SessionCompiler>(SessionConfig::default_config());
  const bool single_precision = compiler->config.single_precision;
  std::vector<CompiledHandle> compiled;
  std::vector<RootKind> kinds;
  compiled.reserve(factors.size());
  kinds.reserve(factors.size());
  for (const std::string& text : factors) {
    auto handle = compiler->compile(text);
    if (!handle) return fail(std::move(handle.error()));
    kinds.push_back(RootKind::of(**handle));
    compiled.push_back(std::move(*handle));
  }

  std::uint64_t total_rows = 0;
  for (const std::size_t count : plan.counts) total_rows += count;
  // Left uninitialised: every row of every column is written once.
  std::vector<ExportBuffer<double>> columns;
  columns.reserve(factors.size());
  for (std::size_t i = 0; i < factors.size(); ++i) columns.push_back(ExportBuffer<double>::uninitialised(total_rows));

  // A factor whose evaluated node reads only its own row is computed while the input is gathered, on the
  // input's rows in their own order, so its fields are never gathered; the others are evaluated per
  // instrument over the gathered panel, which holds only the fields they read.
  const std::uint64_t instruments = plan.names.size();
  std::vector<FactorFailures> failures(factors.size());
  std::vector<std::optional<RowProgram>> programs(compiled.size());
  std::vector<std::size_t> per_instrument, failed_rows;
  CaseInsensitiveSet panel_fields;
  RowColumns row_columns;
  for (std::size_t i = 0; i < compiled.size(); ++i) {
    const CompiledExpr& c = *compiled[i];
    const NodeId evaluated = kinds[i].is_time_series() ? c.root : cs_input_node(c);
    programs[i] = RowProgram::compile(c.nodes.nodes(), evaluated, single_precision);
    if (!programs[i]) {
      for (const std::string& name : c.field_names) panel_fields.insert(normalize_field_name(name));
      per_instrument.push_back(i);
    } else if (auto missing = missing_field_error(c, kinds[i], *programs[i], plan, single_precision)) {
      // Only a missing field fails such a factor, for every instrument alike; its column becomes all NaN,
      // as the per-instrument pass leaves it.
      failures[i] = {instruments, std::move(*missing)};
      failed_rows.push_back(i);
    } else {
      row_columns.programs.push_back(&*programs[i]);
      row_columns.dest.push_back(columns[i].span());
    }
  }
  auto gathered = gather_panel(plan, [&](std::string_view key) { return panel_fields.contains(key); },
                               row_columns.programs.empty() ? nullptr : &row_columns);
  auto session = std::make_unique<FactorSession>(std::move(compiler), std::move(gathered));
  for (const std::size_t i : failed_rows) fill_all_nan(columns[i].span());
  clear_cs_cache();

  const SessionLayout& layout = session->layout;
  if (!per_instrument.empty()) {
    std::vector<CompiledHandle> evaluated;
    std::vector<RootKind> evaluated_kinds;
    std::vector<std::span<double>> dests;
    for (const std::size_t i : per_instrument) {
      evaluated.push_back(compiled[i]);
      evaluated_kinds.push_back(kinds[i]);
      dests.push_back(columns[i].span());
    }
    std::vector<SymbolTask> tasks;
    tasks.reserve(layout.symbols.size());
    for (std::size_t i = 0; i < layout.symbols.size(); ++i)
      tasks.push_back({layout.symbols[i], i, layout.instruments[i]});
    auto evaluated_failures =
        evaluate_symbols(tasks, evaluated, evaluated_kinds, layout.row_offsets, session->panel, single_precision, dests);
    for (std::size_t k = 0; k < per_instrument.size(); ++k)
      failures[per_instrument[k]] = std::move(evaluated_failures[k]);
    clear_cs_cache();  // the nested cross-section tables are not read again
  }
  return EvaluatedFactors{std::move(session), std::move(columns), std::move(kinds), std::move(failures)};
}

Result<ComputedBatch> compute_factor_batch(const PanelPlan& plan, std::span<const std::string> factors,
                                         std::span<const std::string> names, std::optional<double> fill_na_value) {
  if (names.size() != factors.size()) fault("one name per factor");
  auto evaluated = evaluate_factors(plan, factors);
  if (!evaluated) return fail(std::move(evaluated.error()));
  std::vector<ExportBuffer<double>>& columns = evaluated->columns;
  const std::vector<RootKind>& kinds = evaluated->kinds;
  const SessionLayout& layout = evaluated->session->layout;
  const std::uint64_t instruments = layout.symbols.size();

  std::vector<std::span<double>> outputs;
  outputs.reserve(columns.size());
  for (const ExportBuffer<double>& column : columns) outputs.push_back(column.span());
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (!kinds[i].is_time_series()) apply_cross_section(layout.date_groups(), outputs[i], kinds[i]);
  }
  if (fill_na_value && !std::isnan(*fill_na_value)) {
    for (const std::span<double> column : outputs) fill_nan(column, *fill_na_value);
  }

  std::vector<ExportField> fields = layout.key_fields;
  std::vector<ExportArray> arrays = {layout.dt_array, layout.symbol_array};
  fields.reserve(fields.size() + names.size());
  arrays.reserve(arrays.size() + columns.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    fields.push_back({names[i], ExportType::float64(), true});
    arrays.push_back(ExportArray::float64(std::move(columns[i])));
  }
  auto batch = ExportBatch::make(std::move(fields), std::move(arrays));
  if (!batch) return fail(FactorError::eval("Arrow error: " + batch.error().message));
  ComputedBatch out{std::move(*batch), {}};
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto warning = all_failed_warning(names[i], evaluated->failures[i], instruments);
    if (warning) out.warnings.push_back(std::move(*warning));
  }
  return out;
}

}  // namespace lirn
