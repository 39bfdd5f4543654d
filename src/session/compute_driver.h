// The factor computation of one call, from the imported batches to the output batch.
#pragma once
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arrow/export_batch.h"
#include "common/error.h"
#include "data/factor_data.h"
#include "session/factor_failures.h"
#include "session/factor_session.h"
#include "session/panel_extraction.h"
#include "session/root_kind.h"

namespace lirn {

// The factors of one call evaluated per instrument, before any per-date step: one column per factor with
// one value per global row of the session's layout (a cross-section root's column holds the root's
// input), and each factor's failures across the instruments.
struct EvaluatedFactors {
  std::unique_ptr<FactorSession> session;
  std::vector<ExportBuffer<double>> columns;
  std::vector<RootKind> kinds;
  std::vector<FactorFailures> failures;
};

// Compiles every factor (the first failure ends the call), gathers the panel of the planned rows with the
// fields the factors read, builds the session over it and evaluates the factors per instrument on the
// worker pool. A factor failing for an instrument leaves its rows NaN.
Result<EvaluatedFactors> evaluate_factors(const PanelPlan& plan, std::span<const std::string> factors);

// evaluate_factors, then the per-date step of cross-section roots; replaces NaN by fill_na_value when
// given and assembles the batch: "dt", "symbol", then one Float64 column per name. names holds one name
// per factor.
// A factor that fails for every instrument keeps its NaN column and adds a warning text, under its name.
struct ComputedBatch {
  ExportBatch batch;
  std::vector<std::string> warnings;  // in factor order
};
Result<ComputedBatch> compute_factor_batch(const PanelPlan& plan, std::span<const std::string> factors,
                                         std::span<const std::string> names, std::optional<double> fill_na_value);

}  // namespace lirn
