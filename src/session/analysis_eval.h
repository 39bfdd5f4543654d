// The analysis path: every expression evaluated for every instrument into per-instrument results.
#pragma once
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/dates.h"
#include "data/factor_data.h"
#include "expr/compile_cache.h"
#include "session/factor_failures.h"
#include "session/root_kind.h"

namespace lirn {

// One instrument's results; owns copies of everything, so it outlives the session.
struct SymbolResult {
  std::string symbol;
  std::vector<DateTime> dates;  // the instrument's date-times in its row order
  std::unordered_map<std::string, std::vector<double>> values;  // expression text -> one value per row
};

using NamedInstrument = std::pair<std::string, const FactorData*>;

// On the worker pool, one instrument per claimed task: empties the worker's indicator cache, then
// evaluates every expression (up to the root's input for a cross-section root) and stores its values
// under its text (a repeated text keeps the later values). A failing evaluation gives NaN values.
// Results are in the order of `instruments`; failures has one entry per expression.
struct SymbolResults {
  std::vector<SymbolResult> results;
  std::vector<FactorFailures> failures;
};
SymbolResults evaluate_symbols_by_name(std::span<const NamedInstrument> instruments,
                                       std::span<const CompiledHandle> exprs, std::span<const RootKind> kinds,
                                       const Panel& workspace, bool single_precision,
                                       std::span<const std::string> texts);

}  // namespace lirn
