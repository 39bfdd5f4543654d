/*
 * Builds nodes through kind-checked factories, maps node kinds to names and rolling-function
 * codes, and keeps the append-only node graph in dependency order. Every factory that takes a kind
 * faults when the kind lies outside its group, so a wrong kind is treated as an internal error
 * rather than a user error. NodeGraph::append rejects any operand that does not precede the new
 * node, so ascending id order is always a valid evaluation order. The CallArg builders read
 * constants out of argument nodes for operator factories.
 */
#include "expr/node.h"

#include <array>

#include "common/fault.h"
#include "common/format.h"

namespace lirn {

namespace {

// Indexed by the kind's underlying value, so the order must follow the NodeKind enumerators
// exactly.
constexpr std::array<std::string_view, kNodeKindCount> kKindNames{
    "Const", "BoolConst", "FieldRef", "Binary", "Compare", "Logical", "Negate", "Not", "Abs", "Log", "Log1p", "Exp",
    "Sqrt", "Sign", "If", "Ref", "Delta", "Mean", "Sum", "Std", "Var", "Max", "Min", "Count", "Rank", "Med",
    "Quantile", "Skew", "Kurt", "Mad", "IdxMax", "IdxMin", "Slope", "Rsquare", "Resi", "WMA", "EMA", "Corr", "Cov",
    "CsUnary", "CsScale", "TResample", "ChangeInstrument", "Mask", "Rolling", "Custom",
};

// Window kinds in rolling-function order; Quantile and EMA have no rolling code.
constexpr std::array<NodeKind, 18> kWindowKinds{
    NodeKind::Mean, NodeKind::Sum,  NodeKind::Std,  NodeKind::Var,    NodeKind::Max,    NodeKind::Min,
    NodeKind::Count, NodeKind::Rank, NodeKind::Med, NodeKind::Skew,   NodeKind::Kurt,   NodeKind::Mad,
    NodeKind::IdxMax, NodeKind::IdxMin, NodeKind::Slope, NodeKind::Rsquare, NodeKind::Resi, NodeKind::WMA,
};

// Relies on the kinds in the range being contiguous in the enum.
bool in_range(NodeKind kind, NodeKind first, NodeKind last) { return kind >= first && kind <= last; }

void require(bool ok, NodeKind kind, const char* factory) {
  // Faults rather than returning an error, because only a caller building the wrong node can
  // trigger it.
  if (!ok) fault(fmt("node kind {} cannot be built by {}", node_kind_name(kind), factory));
}

}  // namespace

// An out-of-range value faults inside checked_at instead of reading past the table.
std::string_view node_kind_name(NodeKind kind) { return checked_at(kKindNames, static_cast<std::size_t>(kind)); }

// Linear search over the 18 entries; the index found is the RollingFunc code, so this inverts
// window_kind_of. Quantile, EMA and every non-window kind give none.
std::optional<RollingFunc> rolling_func_of(NodeKind kind) {
  for (std::size_t i = 0; i < kWindowKinds.size(); ++i)
    if (kWindowKinds[i] == kind) return static_cast<RollingFunc>(i);
  return std::nullopt;
}

NodeKind window_kind_of(RollingFunc func) { return checked_at(kWindowKinds, static_cast<std::size_t>(func)); }

Node Node::constant(double value) { return Node(NodeKind::Const, ConstNode{value}); }
Node Node::bool_constant(bool value) { return Node(NodeKind::BoolConst, BoolConstNode{value}); }
Node Node::field_ref(std::string name) { return Node(NodeKind::FieldRef, FieldRefNode{std::move(name)}); }
Node Node::binary(BinaryOp op, NodeId left, NodeId right) { return Node(NodeKind::Binary, BinaryNode{op, left, right}); }
Node Node::compare(CompareOp op, NodeId left, NodeId right) {
  return Node(NodeKind::Compare, CompareNode{op, left, right});
}
Node Node::logical(LogicalOp op, NodeId left, NodeId right) {
  return Node(NodeKind::Logical, LogicalNode{op, left, right});
}
Node Node::unary(NodeKind kind, NodeId child) {
  // The same range that is_unary_kind tests.
  require(in_range(kind, NodeKind::Negate, NodeKind::Sign), kind, "Node::unary");
  return Node(kind, UnaryNode{child});
}
Node Node::if_node(NodeId cond, NodeId then, NodeId otherwise) {
  return Node(NodeKind::If, IfNode{cond, then, otherwise});
}
Node Node::shift(NodeKind kind, NodeId child, std::int32_t n) {
  require(kind == NodeKind::Ref || kind == NodeKind::Delta, kind, "Node::shift");
  return Node(kind, ShiftNode{child, n});
}
Node Node::window(NodeKind kind, NodeId child, std::int32_t window) {
  // Quantile and EMA are absent from the window table, so they must go through their own
  // factories.
  require(rolling_func_of(kind).has_value(), kind, "Node::window");
  return Node(kind, WindowNode{child, window});
}
Node Node::quantile(NodeId child, std::int32_t window, double q) {
  return Node(NodeKind::Quantile, QuantileNode{child, window, q});
}
Node Node::ema(NodeId child, double span) { return Node(NodeKind::EMA, EmaNode{child, span}); }
Node Node::pair(NodeKind kind, NodeId left, NodeId right, std::int32_t window) {
  require(kind == NodeKind::Corr || kind == NodeKind::Cov, kind, "Node::pair");
  return Node(kind, PairNode{left, right, window});
}
Node Node::cs_unary(CsOp op, NodeId child) { return Node(NodeKind::CsUnary, CsUnaryNode{op, child}); }
Node Node::cs_scale(NodeId child, std::optional<double> target) {
  return Node(NodeKind::CsScale, CsScaleNode{child, target});
}
Node Node::tresample(Frequency frequency, NodeId child, ResampleAgg agg) {
  return Node(NodeKind::TResample, std::make_unique<ResampleSpec>(ResampleSpec{frequency, child, agg}));
}
Node Node::instrument(NodeKind kind, std::string symbol, NodeId child) {
  require(kind == NodeKind::ChangeInstrument || kind == NodeKind::Mask, kind, "Node::instrument");
  return Node(kind, std::make_unique<InstrumentRef>(InstrumentRef{std::move(symbol), child}));
}
Node Node::rolling(RollingFunc func, NodeId child, std::int32_t window) {
  return Node(NodeKind::Rolling, RollingNode{func, child, window});
}
// The node becomes an owner of the operator object through the shared pointer.
Node Node::custom(std::string name, std::vector<NodeId> args, std::shared_ptr<const Operator> op) {
  return Node(NodeKind::Custom,
              std::make_unique<CustomCall>(CustomCall{std::move(name), std::move(args), std::move(op)}));
}

// Declared noreturn, so as<P> needs no return statement after the call.
void Node::payload_fault() const { fault(fmt("node of kind {} read with another payload", node_kind_name(kind_))); }

std::vector<NodeId> Node::children() const {
  std::vector<NodeId> out;
  for_each_child([&out](NodeId id) { out.push_back(id); });
  return out;
}

NodeId NodeGraph::append(Node node) {
  // Checked before the id is computed so that the cast to 32 bits cannot wrap; the largest id ever
  // issued is 0xFFFFFFFE.
  if (nodes_.size() >= 0xFFFF'FFFFull) fault("node graph exceeds 32-bit node ids");
  const auto id = static_cast<NodeId>(nodes_.size());
  // Forbids both self-references and forward references: the first node (id 0) can have no
  // operands at all, since any operand id would be at least 0.
  node.for_each_child([id](NodeId child) {
    if (child >= id) fault(fmt("node {} refers to operand {} that does not precede it", id, child));
  });
  nodes_.push_back(std::move(node));
  return id;
}

const Node& NodeGraph::at(NodeId id) const { return checked_at(nodes_, id); }

// Only one level of negation is folded: Negate of Const 5 gives -5, but Negate of Negate of Const
// 5 gives none.
std::optional<double> node_constant(std::span<const Node> nodes, NodeId id) {
  const Node& node = checked_at(nodes, id);
  if (node.kind() == NodeKind::Const) return node.as<ConstNode>().value;
  if (node.kind() == NodeKind::Negate) {
    const Node& child = checked_at(nodes, node.as<UnaryNode>().child);
    if (child.kind() == NodeKind::Const) return -child.as<ConstNode>().value;
  }
  return std::nullopt;
}

CallArg CallArg::string_literal(std::size_t position, std::string text) {
  // value_index, number and boolean stay absent for a string argument.
  CallArg arg;
  arg.text = std::move(text);
  arg.position = position;
  arg.is_string = true;
  return arg;
}

CallArg CallArg::expression(std::span<const Node> nodes, NodeId id, std::size_t value_index, std::size_t position) {
  CallArg arg;
  arg.value_index = value_index;
  // Set for a constant or negated constant only; a BoolConst argument gets no number, only a
  // boolean, and text stays absent.
  arg.number = node_constant(nodes, id);
  arg.position = position;
  const Node& node = checked_at(nodes, id);
  if (node.kind() == NodeKind::BoolConst) arg.boolean = node.as<BoolConstNode>().value;
  return arg;
}

}  // namespace lirn
