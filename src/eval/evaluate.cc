/*
 * Turns a compiled expression into one instrument's result, either as an OutputColumn or written
 * straight into a caller's buffer. Every path builds a fresh EvalContext per call, so node values
 * never outlive the call; evaluate and evaluate_cs_input differ only in the node they start from.
 * For a node evaluated instrument after instrument, prepare_node_evaluation runs once, and its
 * NodeEvaluation is passed to evaluate_node_into for each instrument. That call first tries a
 * kernel over the instrument's field columns, then the recorded straight order or a graph walk.
 * evaluate_node_lanes is a further shortcut for registered operators that run ta::kSeriesLanes
 * instruments side by side; it returns false whenever any lane does not fit.
 */
#include "eval/evaluate.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <string_view>

#include "common/fault.h"
#include "eval/evaluator.h"
#include "kernels/ta/lanes.h"

namespace lirn {

std::size_t OutputColumn::size() const {
  return std::visit([](const auto& v) { return v.size(); }, data_);
}

const std::vector<double>& OutputColumn::float_values() const {
  if (const auto* v = std::get_if<std::vector<double>>(&data_)) return *v;
  fault("float values of a Bool column");
}

const std::vector<std::uint8_t>& OutputColumn::bool_values() const {
  if (const auto* v = std::get_if<std::vector<std::uint8_t>>(&data_)) return *v;
  fault("bool values of a Float column");
}

double OutputColumn::at(std::size_t i) const {
  if (const auto* v = std::get_if<std::vector<double>>(&data_)) return checked_at(*v, i);
  // A column that is not Float holds truth bytes, since the variant has only these two
  // alternatives, so this std::get always finds its vector.
  return checked_at(std::get<std::vector<std::uint8_t>>(data_), i) ? 1.0 : 0.0;
}

std::size_t OutputColumn::copy_into(std::span<double> dest) const {
  // Copies only as many as both sides hold: a 5-element column into a 3-slot dest writes 3 and
  // returns 3.
  const std::size_t n = std::min(size(), dest.size());
  if (const auto* v = std::get_if<std::vector<double>>(&data_)) {
    std::copy_n(v->begin(), n, dest.begin());
  } else {
    const auto& b = std::get<std::vector<std::uint8_t>>(data_);
    for (std::size_t i = 0; i < n; ++i) dest[i] = b[i] ? 1.0 : 0.0;
  }
  return n;
}

OutputColumn value_to_column(const Value& value, std::size_t max_rows) {
  // A scalar's len() is its row count, so a scalar of 10 rows with max_rows 4 becomes a column of
  // four copies.
  const std::size_t n = std::min(value.len(), max_rows);
  switch (value.kind()) {
    case Value::Kind::Scalar: return OutputColumn::floats(std::vector<double>(n, value.scalar_value()));
    case Value::Kind::BoolScalar:
      return OutputColumn::bools(std::vector<std::uint8_t>(n, value.bool_scalar_value() ? 1 : 0));
    case Value::Kind::Array: {
      // n never exceeds the array's length, so first(n) stays within it.
      const auto a = value.array().first(n);
      return OutputColumn::floats(std::vector<double>(a.begin(), a.end()));
    }
    case Value::Kind::BoolArray: {
      const auto a = value.bool_array().first(n);
      return OutputColumn::bools(std::vector<std::uint8_t>(a.begin(), a.end()));
    }
  }
  // Reached only when kind() returns a value outside the four enumerators handled above.
  fault("unknown value kind");
}

std::size_t write_value(const Value& value, std::span<double> dest) {
  const std::size_t n = std::min(value.len(), dest.size());
  switch (value.kind()) {
    case Value::Kind::Scalar:
    case Value::Kind::BoolScalar:
      if (n > 0) std::fill_n(dest.begin(), n, value.scalar_value());
      break;
    case Value::Kind::Array: std::copy_n(value.array().begin(), n, dest.begin()); break;
    case Value::Kind::BoolArray: {
      const auto a = value.bool_array();
      // Truth bytes become 1.0 or 0.0, as in OutputColumn::at.
      for (std::size_t i = 0; i < n; ++i) dest[i] = a[i] ? 1.0 : 0.0;
      break;
    }
  }
  return n;
}

NodeId cs_input_node(const CompiledExpr& expr) {
  // Only the root is inspected: a cross-section nested below the root is left to the evaluation
  // itself.
  const Node& root = expr.nodes.at(expr.root);
  if (root.kind() == NodeKind::CsUnary) return root.as<CsUnaryNode>().child;
  if (root.kind() == NodeKind::CsScale) return root.as<CsScaleNode>().child;
  return expr.root;
}

namespace {

// The value of one node in a context of its own, dropped before returning.
Result<Value> value_of(const CompiledExpr& expr, NodeId id, const FactorData& data, const Panel* workspace,
                       bool single_precision) {
  // The context has one cache slot per node and is destroyed on return, dropping every value
  // computed for this call.
  EvalContext ctx(data, workspace, expr.nodes.size(), single_precision);
  return eval_node(expr.nodes.nodes(), id, ctx);
}

Result<OutputColumn> column_of(const CompiledExpr& expr, NodeId id, const FactorData& data,
                               const Panel* workspace, bool single_precision) {
  auto value = value_of(expr, id, data, workspace, single_precision);
  if (!value) return fail(value.error());
  // Cutting at data.rows() drops the surplus of a value read from a longer instrument.
  return value_to_column(*value, data.rows());
}

// The node's operation computes straight into dest when its result is a number array of one element per
// slot of dest; any other value is copied in.
Result<std::size_t> write_node(const NodeEvaluation& how, const FactorData& data, std::span<double> dest) {
  const std::span<const Node> nodes = how.expr->nodes.nodes();
  EvalContext ctx(data, how.workspace, nodes.size(), how.single_precision);
  // Lets how.node's operation put its number array into dest, through the sink the context hands
  // it.
  ctx.destination = {how.node, dest};
  // A prepared straight order computes its nodes one by one without a graph walk; an empty order
  // means walking from how.node.
  auto value = how.order.empty() ? eval_node(nodes, how.node, ctx) : eval_in_order(nodes, how.order, ctx);
  if (!value) return fail(value.error());
  // The value already lives in dest when its array is dest's own memory with one element per slot:
  // 250 rows written in place return 250 with no copy. Anything else is copied by write_value,
  // possibly fewer rows.
  if (value->kind() == Value::Kind::Array && value->array().data() == dest.data() && value->len() == dest.size())
    return dest.size();
  return write_value(*value, dest);
}

}  // namespace

Result<OutputColumn> evaluate(const CompiledExpr& expr, const FactorData& data, const Panel* workspace,
                              bool single_precision) {
  return column_of(expr, expr.root, data, workspace, single_precision);
}

Result<OutputColumn> evaluate_cs_input(const CompiledExpr& expr, const FactorData& data, const Panel* workspace,
                                       bool single_precision) {
  return column_of(expr, cs_input_node(expr), data, workspace, single_precision);
}

Result<std::size_t> evaluate_into(const CompiledExpr& expr, const FactorData& data, const Panel* workspace,
                                  bool single_precision, std::span<double> dest) {
  // The empty order makes evaluate_into always walk the graph.
  return write_node({&expr, expr.root, workspace, single_precision, {}}, data, dest);
}

namespace {

// The node as a series kernel over fields of the workspace's instruments, when it is one. Fields read in
// single precision are rounded first, so they take the general way.
std::optional<KernelOverFields> kernel_over_fields(const CompiledExpr& expr, NodeId id, const Panel* workspace,
                                                   bool single_precision) {
  if (single_precision || workspace == nullptr || workspace->empty()) return std::nullopt;
  const auto kernel = SeriesKernel::of(expr.nodes.at(id));
  if (!kernel) return std::nullopt;
  std::array<std::string_view, FieldColumns::kMaxColumns> names;
  for (std::size_t k = 0; k < kernel->operands(); ++k) {
    const Node& operand = expr.nodes.at(kernel->operand(k));
    if (operand.kind() != NodeKind::FieldRef) return std::nullopt;
    names[k] = operand.as<FieldRefNode>().name;
  }
  // Columns are resolved against the workspace's first instrument; run_over_fields asks serves()
  // for each instrument it is later run on.
  auto columns = FieldColumns::resolve(workspace->begin()->second, std::span(names).first(kernel->operands()));
  if (!columns) return std::nullopt;
  return KernelOverFields{*kernel, std::move(*columns)};
}

// Runs the kernel over the instrument's columns into dest when they serve it and are as long as dest.
bool run_over_fields(const KernelOverFields& how, const FactorData& data, std::span<double> dest) {
  if (!how.columns.serves(data)) return false;
  const std::span<const double> x = how.columns.column(data, 0);
  // A one-operand kernel gets its single column as both x and y.
  const std::span<const double> y = how.kernel.operands() == 2 ? how.columns.column(data, 1) : x;
  // Any length mismatch returns false so the caller takes the general way, e.g. a 100-row column
  // against a 99-slot dest.
  if (x.size() != dest.size() || y.size() != x.size()) return false;
  how.kernel.run(x, y, dest);
  return true;
}

// The node as a registered operator that runs instruments side by side, when it is one called with plain
// fields of the workspace's instruments first and constants after them. Fields read in single precision
// are rounded first, so they take the general way.
std::optional<OperatorLanes> operator_lanes(const CompiledExpr& expr, NodeId id, const Panel* workspace,
                                            bool single_precision) {
  if (single_precision || workspace == nullptr || workspace->empty()) return std::nullopt;
  const Node& node = expr.nodes.at(id);
  if (node.kind() != NodeKind::Custom || !node.custom_call().op->has_lanes()) return std::nullopt;
  const CustomCall& call = node.custom_call();
  std::array<std::string_view, FieldColumns::kMaxColumns> names;
  OperatorLanes lanes{call.op.get(), {}, 0, {}};
  for (const NodeId arg : call.args) {
    const Node& operand = expr.nodes.at(arg);
    // A field counts as a series only before the first constant and while names has room; a field
    // after a constant, an extra field, or any other argument kind rules lanes out.
    if (operand.kind() == NodeKind::FieldRef && lanes.constants.empty() && lanes.series < names.size()) {
      names[lanes.series++] = operand.as<FieldRefNode>().name;
    } else if (operand.kind() == NodeKind::Const) {
      lanes.constants.push_back(operand.as<ConstNode>().value);
    } else {
      return std::nullopt;
    }
  }
  auto columns = FieldColumns::resolve(workspace->begin()->second, std::span(names).first(lanes.series));
  if (!columns) return std::nullopt;
  lanes.columns = std::move(*columns);
  return lanes;
}

}  // namespace

bool evaluate_node_lanes(const NodeEvaluation& how, std::span<const FactorData* const> data,
                         std::span<const std::span<double>> dest) {
  constexpr std::size_t L = ta::kSeriesLanes;
  // Lanes apply only to exactly ta::kSeriesLanes instruments and as many destinations.
  if (!how.lanes || data.size() != L || dest.size() != L) return false;
  const OperatorLanes& lanes = *how.lanes;
  // Every lane must match the first destination's length in its instrument rows, its dest size and
  // each field column.
  const std::size_t rows = dest[0].size();
  // series[k] holds field k's column of every lane.
  std::array<std::array<std::span<const double>, L>, FieldColumns::kMaxColumns> columns;
  std::array<std::span<const std::span<const double>>, FieldColumns::kMaxColumns> series;
  for (std::size_t j = 0; j < L; ++j) {
    if (!lanes.columns.serves(*data[j]) || data[j]->rows() != rows || dest[j].size() != rows) return false;
    for (std::size_t k = 0; k < lanes.series; ++k) {
      columns[k][j] = lanes.columns.column(*data[j], k);
      if (columns[k][j].size() != rows) return false;
    }
  }
  // series[k] views columns[k]; both arrays live until evaluate_lanes returns.
  for (std::size_t k = 0; k < lanes.series; ++k) series[k] = columns[k];
  // The arguments as the operator reads them one instrument at a time: constants over the rows.
  std::vector<Value> args(lanes.series + lanes.constants.size());
  for (std::size_t k = 0; k < lanes.constants.size(); ++k)
    args[lanes.series + k] = Value::scalar(lanes.constants[k], rows);
  try {
    return lanes.op->evaluate_lanes(args, std::span(series).first(lanes.series), dest);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return false;  // evaluated one by one instead, which reports the fault as the instrument's error
  }
}

NodeEvaluation prepare_node_evaluation(const CompiledExpr& expr, NodeId node, const Panel* workspace,
                                       bool single_precision) {
  // straight_order gives none for ids from kReleaseFrom up or when the walk meets a cross-section,
  // resample, custom call or instrument reference; the empty vector then means walking the graph.
  auto order = straight_order(expr.nodes.nodes(), node);
  return {&expr, node, workspace, single_precision, order ? std::move(*order) : std::vector<NodeId>(),
          kernel_over_fields(expr, node, workspace, single_precision),
          operator_lanes(expr, node, workspace, single_precision)};
}

Result<std::size_t> evaluate_node_into(const NodeEvaluation& how, const FactorData& data, std::span<double> dest) {
  // A kernel that declines (columns not served or lengths differing) falls through to the general
  // evaluation.
  if (how.over_fields && run_over_fields(*how.over_fields, data, dest)) return dest.size();
  // The order's last node is the one whose value eval_in_order returns, so it must be how.node.
  if (!how.order.empty() && how.order.back() != how.node) fault("an evaluation order that ends at another node");
  return write_node(how, data, dest);
}

}  // namespace lirn
