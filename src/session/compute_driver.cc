#include "session/compute_driver.h"

#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "common/fault.h"
#include "common/thread_pool.h"
#include "eval/cs_cache.h"
#include "session/cross_section_pass.h"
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

}  // namespace

Result<ExportBatch> compute_factor_batch(const PanelPlan& plan, std::span<const std::string> factors,
                                         std::span<const std::string> names, std::optional<double> fill_na_value) {
  if (names.size() != factors.size()) fault("one name per factor");
  // Compiled before the panel exists, by the compiler the session then takes over: only the fields the
  // factors read are gathered.
  auto compiler = std::make_unique<SessionCompiler>(SessionConfig::default_config());
  std::vector<CompiledHandle> compiled;
  compiled.reserve(factors.size());
  CaseInsensitiveSet read;
  for (const std::string& text : factors) {
    auto handle = compiler->compile(text);
    if (!handle) return fail(std::move(handle.error()));
    for (const std::string& name : (*handle)->field_names) read.insert(normalize_field_name(name));
    compiled.push_back(std::move(*handle));
  }
  FactorSession session(std::move(compiler),
                        gather_panel(plan, [&read](std::string_view key) { return read.contains(key); }));
  clear_cs_cache();
  std::vector<RootKind> kinds;
  kinds.reserve(compiled.size());
  for (const CompiledHandle& c : compiled) kinds.push_back(RootKind::of(*c));

  const SessionLayout& layout = session.layout;
  // Left uninitialised: the per-instrument pass fills every instrument's rows.
  std::vector<ExportBuffer<double>> columns;
  std::vector<std::span<double>> outputs;
  columns.reserve(factors.size());
  outputs.reserve(factors.size());
  for (std::size_t i = 0; i < factors.size(); ++i) {
    columns.push_back(ExportBuffer<double>::uninitialised(layout.total_rows));
    outputs.push_back(columns.back().span());
  }

  std::vector<SymbolTask> tasks;
  tasks.reserve(layout.symbols.size());
  for (std::size_t i = 0; i < layout.symbols.size(); ++i) tasks.push_back({layout.symbols[i], i, layout.instruments[i]});
  evaluate_symbols(tasks, compiled, kinds, layout.row_offsets, session.panel, session.config.single_precision, outputs);
  clear_cs_cache();  // the nested cross-section tables are not read again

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
  return std::move(*batch);
}

}  // namespace lirn
