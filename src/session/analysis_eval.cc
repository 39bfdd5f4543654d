/*
 * Evaluates every compiled expression for every instrument into one SymbolResult per instrument,
 * in the order of the instruments. The shared cross-section cache is cleared and the nested
 * cross-sections are prepared once, before the parallel pass. Each task then clears its worker's
 * indicator cache, copies the dates and fills NaN-initialised value vectors. The cross-section
 * cache is cleared again afterwards.
 */
#include "session/analysis_eval.h"

#include <limits>

#include "common/fault.h"
#include "common/thread_pool.h"
#include "eval/cs_cache.h"
#include "ext/indicator_cache.h"
#include "session/symbol_pass.h"

namespace lirn {

std::vector<SymbolResult> evaluate_symbols_by_name(std::span<const NamedInstrument> instruments,
                                                   std::span<const CompiledHandle> exprs,
                                                   std::span<const RootKind> kinds, const Panel& workspace,
                                                   bool single_precision, std::span<const std::string> texts) {
  // kinds and texts are matched to exprs by position, so a length mismatch is a fault rather than
  // a silent misalignment.
  if (kinds.size() != exprs.size() || texts.size() != exprs.size()) fault("one kind and one text per expression");
  // Sized up front so each task writes only to its own slot t, with no locking between workers.
  std::vector<SymbolResult> results(instruments.size());
  clear_cs_cache();
  // Runs on the calling thread before the parallel pass, so every worker reads the same prepared
  // cross-sections.
  prepare_nested_cross_sections(exprs, kinds, workspace, single_precision);
  parallel_for(instruments.size(), [&](std::size_t t) {
    const auto& [name, data] = instruments[t];
    // Cached indicators must not carry over from one instrument to the next on the same worker.
    clear_indicator_cache();
    SymbolResult& out = results[t];
    out.dates.assign(data->dates().begin(), data->dates().end());
    for (std::size_t i = 0; i < exprs.size(); ++i) {
      // Every row starts as NaN, so any row that evaluate_factor_into does not write reads as NaN.
      std::vector<double> values(data->rows(), std::numeric_limits<double>::quiet_NaN());
      evaluate_factor_into(*exprs[i], kinds[i], *data, workspace, single_precision, values);
      // insert_or_assign lets a repeated expression text keep the values of its later occurrence.
      out.values.insert_or_assign(texts[i], std::move(values));
    }
    out.symbol = name;
  });
  clear_cs_cache();  // the nested cross-section tables are not read again
  return results;
}

}  // namespace lirn
