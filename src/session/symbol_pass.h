// The per-instrument pass: every factor evaluated for every instrument, straight into the output columns.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "data/factor_data.h"
#include "eval/evaluate.h"
#include "expr/compile_cache.h"
#include "session/factor_failures.h"
#include "session/root_kind.h"

namespace lirn {

// One work item: an instrument of the session, its position in the session's order and its data.
struct SymbolTask {
  std::string_view symbol;
  std::uint64_t index;
  const FactorData* data;
};

// Evaluates one factor for one instrument into dest (the instrument's rows): the whole expression for a
// time-series root, the root's input for a cross-section root; truth values as 1.0 and 0.0. A result
// longer than dest is cut at dest's end; the rows a shorter one leaves are set to NaN. A failing
// evaluation leaves every row NaN and returns its error.
Status evaluate_factor_into(const CompiledExpr& factor, const RootKind& kind, const FactorData& data,
                            const Panel& workspace, bool single_precision, std::span<double> dest);

// The same for instrument after instrument: the node that evaluate_factor_into evaluates, prepared once
// (eval/evaluate.h), then each instrument.
NodeEvaluation prepare_factor(const CompiledExpr& factor, const RootKind& kind, const Panel& workspace,
                              bool single_precision);
Status evaluate_factor_into(const NodeEvaluation& factor, const FactorData& data, std::span<double> dest);

// Builds the table of every nested cross-section that the factors read (below a cross-section root: from
// the root's input), so that the pass finds them ready; see prepare_cross_sections.
void prepare_nested_cross_sections(std::span<const CompiledHandle> factors, std::span<const RootKind> kinds,
                                   const Panel& workspace, bool single_precision);

// Prepares the factors' nested cross-sections, then, on the worker pool, one instrument per claimed
// task: empties the worker's indicator cache, then
// evaluates every factor into the instrument's rows of its output column (global rows from
// row_offsets[index]) as evaluate_factor_into does. outputs[i] belongs to factors[i] and kinds[i]; their
// other rows are not touched. Returns each factor's failures.
std::vector<FactorFailures> evaluate_symbols(std::span<const SymbolTask> tasks,
                                             std::span<const CompiledHandle> factors,
                                             std::span<const RootKind> kinds,
                                             std::span<const std::uint64_t> row_offsets, const Panel& workspace,
                                             bool single_precision, std::span<const std::span<double>> outputs);

}  // namespace lirn
