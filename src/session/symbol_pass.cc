#include "session/symbol_pass.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "common/fault.h"
#include "common/thread_pool.h"
#include "eval/cs_preparation.h"
#include "eval/evaluate.h"
#include "ext/indicator_cache.h"
#include "kernels/ta/lanes.h"

namespace lirn {

Status evaluate_factor_into(const NodeEvaluation& factor, const FactorData& data, std::span<double> dest) {
  auto written = evaluate_node_into(factor, data, dest);
  const std::size_t filled = written ? std::min(*written, dest.size()) : 0;
  std::fill(dest.begin() + static_cast<std::ptrdiff_t>(filled), dest.end(), std::numeric_limits<double>::quiet_NaN());
  if (!written) return fail(std::move(written.error()));
  return {};
}

namespace {

// The node evaluated per instrument: the root of a time-series factor, the input of a cross-section root.
NodeId per_instrument_node(const CompiledExpr& factor, const RootKind& kind) {
  return kind.is_time_series() ? factor.root : cs_input_node(factor);
}

}  // namespace

Status evaluate_factor_into(const CompiledExpr& factor, const RootKind& kind, const FactorData& data,
                            const Panel& workspace, bool single_precision, std::span<double> dest) {
  return evaluate_factor_into(
      NodeEvaluation{&factor, per_instrument_node(factor, kind), &workspace, single_precision, {}}, data, dest);
}

NodeEvaluation prepare_factor(const CompiledExpr& factor, const RootKind& kind, const Panel& workspace,
                              bool single_precision) {
  return prepare_node_evaluation(factor, per_instrument_node(factor, kind), &workspace, single_precision);
}

namespace {

// Rows a worker claims at a time, at the least: short instruments are claimed several together.
constexpr std::size_t kClaimRows = 4096;
// Claims per worker, at the least, so that uneven instruments still share out evenly.
constexpr std::size_t kClaimsPerWorker = 16;

// Rows of an instrument's output asked for before its evaluation begins. The kernels write the output
// rows in order, each store waiting for its line to arrive from memory; a long instrument's stream keeps
// the hardware prefetcher ahead of them, but every short one would start cold, and its stores would
// still be waiting when the next instrument's begin. Asked for while the instrument before is evaluated,
// the lines are there when its turn comes. Beyond the first lines of a long instrument the prefetcher
// does the work.
constexpr std::size_t kRequestedRows = 512;

// Asks for the cache lines of rows, to be written.
void request_for_writing(std::span<double> rows) {
  constexpr std::size_t kPerLine = 64 / sizeof(double);
  for (std::size_t r = 0; r < rows.size(); r += kPerLine) __builtin_prefetch(rows.data() + r, 1, 3);
}

// Asks for the lines of an instrument's data that its evaluation reads first: its row count and the
// views of its first columns.
void request_data(const FactorData* data) {
  __builtin_prefetch(data);
  __builtin_prefetch(reinterpret_cast<const char*>(data) + 64);
}

// True when a node of the factor's graph is a registered operator, the only reader of the per-thread
// indicator cache.
bool reads_indicator_cache(const CompiledExpr& factor) {
  const auto nodes = factor.nodes.nodes();
  return std::any_of(nodes.begin(), nodes.end(), [](const Node& node) { return node.kind() == NodeKind::Custom; });
}

// Instruments per claim: about kClaimRows rows, but at least kClaimsPerWorker claims per worker; with
// `lanes`, no fewer than the instruments of one side-by-side run.
std::size_t instruments_per_claim(std::span<const SymbolTask> tasks, bool lanes) {
  if (tasks.empty()) return 1;
  std::size_t rows = 0;
  for (const SymbolTask& task : tasks) rows += task.data->rows();
  const std::size_t by_rows = kClaimRows / std::max<std::size_t>(1, rows / tasks.size());
  const std::size_t by_balance = tasks.size() / (pool_size() * kClaimsPerWorker);
  return std::max<std::size_t>(lanes ? ta::kSeriesLanes : 1, std::min(by_rows, by_balance));
}

// Evaluates the factors that run instruments side by side over the tasks [begin, end), ta::kSeriesLanes
// neighbours at a time; returns, by task (from begin) and factor, whether that output is written. The
// instruments of a run that its lanes do not serve (rows of unequal counts, a refused period) are left
// to the evaluation one by one.
std::vector<std::uint8_t> evaluate_in_lanes(std::span<const SymbolTask> tasks, std::size_t begin, std::size_t end,
                                            std::span<const NodeEvaluation> prepared,
                                            std::span<const std::uint64_t> row_offsets,
                                            std::span<const std::span<double>> outputs) {
  constexpr std::size_t L = ta::kSeriesLanes;
  const std::size_t factors = prepared.size();
  std::vector<std::uint8_t> done((end - begin) * factors, 0);
  for (std::size_t i = 0; i < factors; ++i) {
    if (!prepared[i].lanes) continue;
    for (std::size_t t = begin; t + L <= end; t += L) {
      std::array<const FactorData*, L> data;
      std::array<std::span<double>, L> dest;
      bool fits = true;
      for (std::size_t j = 0; j < L && fits; ++j) {
        const SymbolTask& task = tasks[t + j];
        const std::size_t offset = checked_at(row_offsets, task.index), rows = task.data->rows();
        fits = offset + rows <= outputs[i].size();  // else the evaluation one by one reports the fault
        data[j] = task.data;
        if (fits) dest[j] = outputs[i].subspan(offset, rows);
      }
      if (fits && evaluate_node_lanes(prepared[i], data, dest)) {
        for (std::size_t j = 0; j < L; ++j) done[(t + j - begin) * factors + i] = 1;
      }
    }
  }
  return done;
}

}  // namespace

void prepare_nested_cross_sections(std::span<const CompiledHandle> factors, std::span<const RootKind> kinds,
                                   const Panel& workspace, bool single_precision) {
  if (kinds.size() != factors.size()) fault("one kind per factor");
  std::vector<CsRoot> roots;
  for (std::size_t i = 0; i < factors.size(); ++i) {
    const CompiledExpr& factor = *factors[i];
    roots.push_back({factor.nodes.nodes(), kinds[i].is_time_series() ? factor.root : cs_input_node(factor)});
  }
  prepare_cross_sections(roots, workspace, single_precision);
}

std::vector<FactorFailures> evaluate_symbols(std::span<const SymbolTask> tasks,
                                             std::span<const CompiledHandle> factors,
                                             std::span<const RootKind> kinds,
                                             std::span<const std::uint64_t> row_offsets, const Panel& workspace,
                                             bool single_precision, std::span<const std::span<double>> outputs) {
  if (kinds.size() != factors.size() || outputs.size() != factors.size()) fault("one kind and one column per factor");
  prepare_nested_cross_sections(factors, kinds, workspace, single_precision);
  FailureTally failures(factors.size());
  std::vector<NodeEvaluation> prepared;
  prepared.reserve(factors.size());
  for (std::size_t i = 0; i < factors.size(); ++i)
    prepared.push_back(prepare_factor(*factors[i], kinds[i], workspace, single_precision));
  const bool indicators = std::any_of(factors.begin(), factors.end(),
                                      [](const CompiledHandle& factor) { return reads_indicator_cache(*factor); });
  // The first lines of an instrument's output rows, asked for one instrument ahead (its data two ahead,
  // so that its row count is at hand by then).
  auto request_rows = [&](const SymbolTask& task) {
    const std::size_t offset = checked_at(row_offsets, task.index);
    const std::size_t rows = std::min(task.data->rows(), kRequestedRows);
    for (const std::span<double> output : outputs) {
      if (offset + rows <= output.size()) request_for_writing(output.subspan(offset, rows));
    }
  };
  const bool lanes = std::any_of(prepared.begin(), prepared.end(),
                                 [](const NodeEvaluation& factor) { return factor.lanes.has_value(); });
  parallel_for_ranges(tasks.size(), instruments_per_claim(tasks, lanes), [&](std::size_t begin, std::size_t end) {
    const std::vector<std::uint8_t> in_lanes =
        lanes ? evaluate_in_lanes(tasks, begin, end, prepared, row_offsets, outputs) : std::vector<std::uint8_t>();
    if (begin + 1 < end) request_data(tasks[begin + 1].data);
    request_rows(tasks[begin]);
    for (std::size_t t = begin; t < end; ++t) {
      const SymbolTask& task = tasks[t];
      if (t + 2 < end) request_data(tasks[t + 2].data);
      if (t + 1 < end) request_rows(tasks[t + 1]);
      if (indicators) clear_indicator_cache();
      const std::size_t offset = checked_at(row_offsets, task.index);
      const std::size_t rows = task.data->rows();
      for (std::size_t i = 0; i < factors.size(); ++i) {
        if (!in_lanes.empty() && in_lanes[(t - begin) * factors.size() + i]) continue;
        if (offset + rows > outputs[i].size()) index_fault(outputs[i].size(), offset + rows);
        auto done = evaluate_factor_into(prepared[i], *task.data, outputs[i].subspan(offset, rows));
        if (!done) failures.record(i, t, std::move(done.error()));
      }
    }
  });
  return failures.take();
}

}  // namespace lirn
