#include "eval/cross_section.h"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "eval/cs_cache.h"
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

// The built table of the child for `needs`, shared with every other instrument and thread of the call.
std::shared_ptr<CrossSectionTable> table_of(std::span<const Node> nodes, NodeId child, CsNeeds needs,
                                            const EvalContext& ctx) {
  const Panel* workspace = ctx.workspace;
  const std::size_t node_count = ctx.cache.size();
  const bool single_precision = ctx.single_precision;
  auto table = cs_table_for(nodes, child, *workspace, single_precision, needs,
                            [nodes, child, workspace, node_count, single_precision](const FactorData& data) {
                              EvalContext other(data, workspace, node_count, single_precision);
                              return eval_node(nodes, child, other);
                            });
  table->ensure_built();
  return table;
}

// Calls row(x_i, date, self, i) for every row whose x is valid and whose date has values (self: the
// instrument's position in the workspace, if it has one); the others stay NaN.
template <class Row>
Value per_row(const CrossSectionTable& table, const Value& x, const EvalContext& ctx, Row&& row) {
  const CsWorkspace& ws = table.workspace();
  const std::size_t rows = ctx.data->rows();
  std::vector<double> out(rows, kNaN);
  const NumberReader read(x);
  const std::size_t k = std::min(rows, x.len());
  const std::optional<std::uint32_t> self = ws.index_of(ctx.data);
  if (self) {
    const auto ids = ws.date_ids(*self);
    for (std::size_t i = 0; i < k; ++i) {
      const double xi = read(i);
      if (std::isnan(xi) || !table.has_values(ids[i])) continue;
      out[i] = row(xi, ids[i], self, i);
    }
    return Value::from_vec(std::move(out));
  }
  const auto dates = ctx.data->dates();
  for (std::size_t i = 0; i < k; ++i) {
    const double xi = read(i);
    if (std::isnan(xi)) continue;
    const std::optional<std::uint32_t> date = ws.date_id(dates[i]);  // outside the workspace: look it up
    if (!date || !table.has_values(*date)) continue;
    out[i] = row(xi, *date, self, i);
  }
  return Value::from_vec(std::move(out));
}

}  // namespace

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

Result<Value> eval_cs_unary(std::span<const Node> nodes, const CsUnaryNode& node, EvalContext& ctx) {
  Result<Value> x = eval_node(nodes, node.child, ctx);
  if (!x) return x;
  const auto code = static_cast<std::uint8_t>(node.op);
  if (!has_cross_section(ctx)) return single_instrument_cs_unary(code, *x, ctx.data->rows());
  const CsNeeds needs = cs_needs_of(nodes, node.child);
  const auto table = table_of(nodes, node.child, needs, ctx);
  const CrossSectionTable& t = *table;
  const CsDerived derived = cs_derived_of_code(code);
  switch (code) {
    case kCsZscore:
      return per_row(t, *x, ctx, [&t](double xi, std::size_t d, auto, std::size_t) { return t.zscore(d).apply(xi); });
    case kCsMean:
    case kCsStd:
    case kCsSkew:
    case kCsKurt:
    case kCsMedian:
      return per_row(t, *x, ctx,
                     [&t, derived](double, std::size_t d, auto, std::size_t) { return t.statistic(derived, d); });
    default: {
      // The rank of a row that takes part was computed with its date; a row that a later one of the
      // same date-time overrides, or one of an instrument outside the workspace, is ranked here
      // against the date's values, read from a table that keeps them.
      std::shared_ptr<CrossSectionTable> with_values;
      return per_row(t, *x, ctx, [&](double xi, std::size_t d, std::optional<std::uint32_t> self, std::size_t i) {
        const double known = self ? t.row_rank(*self, i) : kNaN;
        if (!std::isnan(known)) return known;
        if (!with_values) {
          with_values = t.keeps_values() ? table : table_of(nodes, node.child, needs | kCsKeepValues, ctx);
        }
        return cs_rank(with_values->values(d), xi);
      });
    }
  }
}

Result<Value> eval_cs_scale(std::span<const Node> nodes, const CsScaleNode& node, EvalContext& ctx) {
  Result<Value> x = eval_node(nodes, node.child, ctx);
  if (!x) return x;
  const double target = node.target_or_default();
  if (!has_cross_section(ctx)) return single_instrument_cs_scale(target, *x, ctx.data->rows());
  const auto table = table_of(nodes, node.child, cs_needs_of(nodes, node.child), ctx);
  const CrossSectionTable& t = *table;
  return per_row(t, *x, ctx, [&t, target](double xi, std::size_t d, auto, std::size_t) {
    const double sum = t.statistic(CsDerived::AbsSum, d);
    return sum != 0.0 ? (target / sum) * xi : kNaN;
  });
}

}  // namespace lirn
