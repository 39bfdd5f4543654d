#include "eval/cross_section.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "common/fault.h"
#include "eval/cs_cache.h"
#include "eval/cs_preparation.h"
#include "eval/elementwise.h"
#include "eval/evaluator.h"

namespace lirn {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// x read at every row of the instrument: missing positions NaN.
std::vector<double> rows_of(const Value& x, std::size_t rows) {
  const NumberReader read(x);
  const std::size_t k = std::min(rows, x.len());
  std::vector<double> out(rows, kNaN);
  for (std::size_t i = 0; i < k; ++i) out[i] = read(i);
  return out;
}

bool has_cross_section(const EvalContext& ctx) { return ctx.workspace != nullptr && ctx.workspace->size() >= 2; }

// The instrument's position in the workspace, when it has one (resolved once per context).
std::optional<std::uint32_t> position_in_workspace(EvalContext& ctx) {
  if (!ctx.cs_place_known) {
    ctx.cs_place = has_cross_section(ctx) ? cs_workspace_for(*ctx.workspace)->index_of(ctx.data) : std::nullopt;
    ctx.cs_place_known = true;
  }
  return ctx.cs_place;
}

// The index of the graph's tables for the context (found once per context).
const CsGraphIndex& graph_index(std::span<const Node> nodes, EvalContext& ctx) {
  if (!ctx.cs_index) ctx.cs_index = cs_graph_index(nodes);
  return *ctx.cs_index;
}

NodeId child_of(const Node& node) {
  if (const auto* unary = std::get_if<CsUnaryNode>(&node.payload())) return unary->child;
  return node.as<CsScaleNode>().child;
}

// The table over `child`, made with a child evaluated in a context of its own per instrument.
std::shared_ptr<CrossSectionTable> table_for(std::span<const Node> nodes, NodeId child, CsNeeds extra,
                                             EvalContext& ctx) {
  const Panel* workspace = ctx.workspace;
  const std::size_t node_count = ctx.cache.size();
  const bool single_precision = ctx.single_precision;
  const std::shared_ptr<const CsGraphIndex> index = ctx.cs_index;
  return cs_table_for(*index, child, *workspace, single_precision, extra,
                      [nodes, child, workspace, node_count, single_precision, index](std::size_t i,
                                                                                     const FactorData& data) {
                        EvalContext other(data, workspace, node_count, single_precision);
                        other.cs_place_known = true;
                        other.cs_place = static_cast<std::uint32_t>(i);
                        other.cs_index = index;
                        return eval_node(nodes, child, other);
                      });
}

// The built table that cross-section node `id` reads (with `extra`, over the same child). When it is not
// ready, every table of the graph is prepared (each child evaluated once per instrument); the call's
// driver prepares them before its pass, so this is the path of an evaluation on its own.
std::shared_ptr<CrossSectionTable> built_table(std::span<const Node> nodes, NodeId id, CsNeeds extra,
                                               EvalContext& ctx) {
  const NodeId child = child_of(nodes[id]);
  const CsGraphIndex& index = graph_index(nodes, ctx);
  auto table = cs_table_for(index, child, *ctx.workspace, ctx.single_precision, extra, {});
  if (!table || !table->finished()) {
    prepare_all_cross_sections(nodes, ctx.cs_index, *ctx.workspace, ctx.single_precision);
    table = table_for(nodes, child, extra, ctx);
  }
  table->ensure_built();
  return table;
}

// Calls row(x_i, date, i) for every row whose x is valid and whose date has values; the others stay
// NaN. `ids` are the rows' date ids; without them (an instrument outside the workspace) each date-time
// is looked up.
template <class Row>
Value per_row(const CrossSectionTable& table, const Value& x, const EvalContext& ctx,
              std::optional<std::uint32_t> self, Row&& row) {
  const CsWorkspace& ws = table.workspace();
  const std::size_t rows = ctx.data->rows();
  std::vector<double> out(rows, kNaN);
  const NumberReader read(x);
  const std::size_t k = std::min(rows, x.len());
  if (self) {
    const auto ids = ws.date_ids(*self);
    for (std::size_t i = 0; i < k; ++i) {
      const double xi = read(i);
      if (std::isnan(xi) || !table.has_values(ids[i])) continue;
      out[i] = row(xi, ids[i], i);
    }
    return Value::from_vec(std::move(out));
  }
  const auto dates = ctx.data->dates();
  for (std::size_t i = 0; i < k; ++i) {
    const double xi = read(i);
    if (std::isnan(xi)) continue;
    const std::optional<std::uint32_t> date = ws.date_id(dates[i]);
    if (!date || !table.has_values(*date)) continue;
    out[i] = row(xi, *date, i);
  }
  return Value::from_vec(std::move(out));
}

// The operator's child for the context: from the table for an instrument of the workspace (its error
// when its child failed), else evaluated in the context.
Result<Value> child_value(std::span<const Node> nodes, NodeId child, const CrossSectionTable& table,
                          std::optional<std::uint32_t> self, EvalContext& ctx) {
  if (!self) return eval_node(nodes, child, ctx);
  if (const FactorError* error = table.child_error(*self)) return fail(*error);
  return table.child(*self);
}

}  // namespace

bool cs_child_from_tables(EvalContext& ctx) { return position_in_workspace(ctx).has_value(); }

Value single_instrument_cs_unary(std::uint8_t code, const Value& x, std::size_t rows) {
  switch (code) {
    case kCsMean:
    case kCsMedian:
      return Value::from_vec(rows_of(x, rows));
    case kCsSkew:
    case kCsKurt:
    case kCsZscore:
      return Value::scalar(kNaN, rows);
    default: {
      const double fill = code == kCsStd ? 0.0 : 1.0;
      std::vector<double> out = rows_of(x, rows);
      for (double& v : out) v = std::isnan(v) ? kNaN : fill;
      return Value::from_vec(std::move(out));
    }
  }
}

Value single_instrument_cs_scale(double target, const Value& x, std::size_t rows) {
  std::vector<double> out = rows_of(x, rows);
  for (double& v : out) v = (std::isnan(v) || v == 0.0) ? kNaN : (target / std::fabs(v)) * v;
  return Value::from_vec(std::move(out));
}

Result<Value> eval_cs_unary(std::span<const Node> nodes, NodeId id, EvalContext& ctx) {
  const auto& node = nodes[id].as<CsUnaryNode>();
  const auto code = static_cast<std::uint8_t>(node.op);
  if (!has_cross_section(ctx)) {
    Result<Value> x = eval_node(nodes, node.child, ctx);
    if (!x) return x;
    return single_instrument_cs_unary(code, *x, ctx.data->rows());
  }
  const std::optional<std::uint32_t> self = position_in_workspace(ctx);
  const auto table = built_table(nodes, id, 0, ctx);
  const CrossSectionTable& t = *table;
  if (code == kCsRank && self) {
    // Every row's rank is known: NaN where the child is NaN or missing.
    if (const FactorError* error = t.child_error(*self)) return fail(*error);
    const std::size_t rows = ctx.data->rows();
    auto [value, out] = Value::fill_numbers(rows);
    t.row_ranks(*self, {out, rows});
    return value;
  }
  Result<Value> x = child_value(nodes, node.child, t, self, ctx);
  if (!x) return x;
  const CsDerived derived = cs_derived_of_code(code);
  switch (code) {
    case kCsZscore:
      return per_row(t, *x, ctx, self, [&t](double xi, std::size_t d, std::size_t) { return t.zscore(d).apply(xi); });
    case kCsMean:
    case kCsStd:
    case kCsSkew:
    case kCsKurt:
    case kCsMedian:
      return per_row(t, *x, ctx, self,
                     [&t, derived](double, std::size_t d, std::size_t) { return t.statistic(derived, d); });
    default: {
      // An instrument outside the workspace is ranked against the date's values, read from a table
      // that keeps them.
      const auto with_values = t.keeps_values() ? table : built_table(nodes, id, kCsKeepValues, ctx);
      return per_row(t, *x, ctx, self, [&with_values](double xi, std::size_t d, std::size_t) {
        return cs_rank(with_values->values(d), xi);
      });
    }
  }
}

Result<Value> eval_cs_scale(std::span<const Node> nodes, NodeId id, EvalContext& ctx) {
  const auto& node = nodes[id].as<CsScaleNode>();
  const double target = node.target_or_default();
  if (!has_cross_section(ctx)) {
    Result<Value> x = eval_node(nodes, node.child, ctx);
    if (!x) return x;
    return single_instrument_cs_scale(target, *x, ctx.data->rows());
  }
  const std::optional<std::uint32_t> self = position_in_workspace(ctx);
  const auto table = built_table(nodes, id, 0, ctx);
  const CrossSectionTable& t = *table;
  Result<Value> x = child_value(nodes, node.child, t, self, ctx);
  if (!x) return x;
  return per_row(t, *x, ctx, self, [&t, target](double xi, std::size_t d, std::size_t) {
    const double sum = t.statistic(CsDerived::AbsSum, d);
    return sum != 0.0 ? (target / sum) * xi : kNaN;
  });
}

}  // namespace lirn
