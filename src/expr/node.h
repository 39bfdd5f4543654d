// The node graph of a compiled expression: node kinds with their payloads, OperatorCall and CallArg.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "data/frequency.h"

namespace lirn {

class Operator;  // the interface of a registered operator (expr/operator.h)

// A node's index in the node vector of its expression.
using NodeId = std::uint32_t;

enum class NodeKind : std::uint8_t {
  Const, BoolConst, FieldRef, Binary, Compare, Logical,
  Negate, Not, Abs, Log, Log1p, Exp, Sqrt, Sign,
  If, Ref, Delta,
  Mean, Sum, Std, Var, Max, Min, Count, Rank, Med, Quantile, Skew, Kurt, Mad, IdxMax, IdxMin,
  Slope, Rsquare, Resi, WMA, EMA, Corr, Cov,
  CsUnary, CsScale, TResample, ChangeInstrument, Mask, Rolling, Custom,
};
inline constexpr std::size_t kNodeKindCount = 46;
// Negate .. Sign: the unary functions, whose payload is a UnaryNode.
inline bool is_unary_kind(NodeKind kind) { return kind >= NodeKind::Negate && kind <= NodeKind::Sign; }

enum class BinaryOp : std::uint8_t { Add, Sub, Mul, Div, Power, Greater, Less };  // Greater/Less: element-wise max/min
enum class CompareOp : std::uint8_t { Gt, Ge, Lt, Le, Eq, Ne };
enum class LogicalOp : std::uint8_t { And, Or };
enum class CsOp : std::uint8_t { CSRank, CSMean, CSStd, CSSkew, CSKurt, CSMedian, CSZscore };
enum class RollingFunc : std::uint8_t {
  Mean, Sum, Std, Var, Max, Min, Count, Rank, Med, Skew, Kurt, Mad, IdxMax, IdxMin, Slope, Rsquare, Resi, WMA,
};
enum class ResampleAgg : std::uint8_t { Sum, Mean, Min, Max, First, Last, Count, Var, Std, Median, Prod };

// Payloads. Operand fields are node ids.
struct ConstNode { double value; };
struct BoolConstNode { bool value; };
struct FieldRefNode { std::string name; };  // as written: neither trimmed nor case-folded
struct BinaryNode { BinaryOp op; NodeId left; NodeId right; };
struct CompareNode { CompareOp op; NodeId left; NodeId right; };
struct LogicalNode { LogicalOp op; NodeId left; NodeId right; };
struct UnaryNode { NodeId child; };                        // Negate, Not, Abs, Log, Log1p, Exp, Sqrt, Sign
struct IfNode { NodeId cond; NodeId then; NodeId otherwise; };
struct ShiftNode { NodeId child; std::int32_t n; };        // Ref, Delta; negative n reads later rows
struct WindowNode { NodeId child; std::int32_t window; };  // Mean .. WMA except Quantile; 0 = expanding
struct QuantileNode { NodeId child; std::int32_t window; double q; };
struct EmaNode { NodeId child; double span; };             // below 1 an alpha, from 1 a span, 0 expanding
struct PairNode { NodeId left; NodeId right; std::int32_t window; };  // Corr, Cov
struct CsUnaryNode { CsOp op; NodeId child; };
struct CsScaleNode {
  NodeId child;
  std::optional<double> target;  // sum of absolute values per date; absent reads as 1.0
  double target_or_default() const { return target.value_or(1.0); }
};
struct ResampleSpec { Frequency frequency; NodeId child; ResampleAgg agg; };
struct InstrumentRef { std::string symbol; NodeId child; };  // ChangeInstrument, Mask
struct RollingNode { RollingFunc func; NodeId child; std::int32_t window; };
struct CustomCall {
  std::string name;                 // operator name after the last '.', lower-cased
  std::vector<NodeId> args;         // one per expression argument, in call order
  std::shared_ptr<const Operator> op;  // the object the factory returned; dropped with the node
};

// One node: its kind and the payload of that kind. Four kinds keep their payload in a separate
// allocation so that every node stays one small record. Built only through the factories below,
// which check that the payload fits the kind.
class Node {
public:
  using Payload = std::variant<ConstNode, BoolConstNode, FieldRefNode, BinaryNode, CompareNode, LogicalNode, UnaryNode,
                               IfNode, ShiftNode, WindowNode, QuantileNode, EmaNode, PairNode, CsUnaryNode, CsScaleNode,
                               std::unique_ptr<ResampleSpec>, std::unique_ptr<InstrumentRef>, RollingNode,
                               std::unique_ptr<CustomCall>>;

  static Node constant(double value);
  static Node bool_constant(bool value);
  static Node field_ref(std::string name);
  static Node binary(BinaryOp op, NodeId left, NodeId right);
  static Node compare(CompareOp op, NodeId left, NodeId right);
  static Node logical(LogicalOp op, NodeId left, NodeId right);
  static Node unary(NodeKind kind, NodeId child);  // Negate .. Sign
  static Node if_node(NodeId cond, NodeId then, NodeId otherwise);
  static Node shift(NodeKind kind, NodeId child, std::int32_t n);  // Ref, Delta
  static Node window(NodeKind kind, NodeId child, std::int32_t window);  // Mean .. WMA except Quantile
  static Node quantile(NodeId child, std::int32_t window, double q);
  static Node ema(NodeId child, double span);
  static Node pair(NodeKind kind, NodeId left, NodeId right, std::int32_t window);  // Corr, Cov
  static Node cs_unary(CsOp op, NodeId child);
  static Node cs_scale(NodeId child, std::optional<double> target);
  static Node tresample(Frequency frequency, NodeId child, ResampleAgg agg);
  static Node instrument(NodeKind kind, std::string symbol, NodeId child);  // ChangeInstrument, Mask
  static Node rolling(RollingFunc func, NodeId child, std::int32_t window);
  static Node custom(std::string name, std::vector<NodeId> args, std::shared_ptr<const Operator> op);

  NodeKind kind() const { return kind_; }
  const Payload& payload() const { return payload_; }

  // The payload as type P; an internal fault when the node holds another payload.
  template <class P>
  const P& as() const {
    if (const P* p = std::get_if<P>(&payload_)) return *p;
    payload_fault();
  }
  const ResampleSpec& resample() const { return *as<std::unique_ptr<ResampleSpec>>(); }
  const InstrumentRef& instrument_ref() const { return *as<std::unique_ptr<InstrumentRef>>(); }
  const CustomCall& custom_call() const { return *as<std::unique_ptr<CustomCall>>(); }

  // Calls f with each operand id in payload order (the args of a Custom node), without allocating.
  template <class F>
  void for_each_child(F&& f) const;
  std::vector<NodeId> children() const;

private:
  Node(NodeKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
  [[noreturn]] void payload_fault() const;

  NodeKind kind_;
  Payload payload_;
};

template <class F>
void Node::for_each_child(F&& f) const {
  std::visit(
      [&f](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, BinaryNode> || std::is_same_v<P, CompareNode> ||
                      std::is_same_v<P, LogicalNode> || std::is_same_v<P, PairNode>) {
          f(p.left);
          f(p.right);
        } else if constexpr (std::is_same_v<P, IfNode>) {
          f(p.cond);
          f(p.then);
          f(p.otherwise);
        } else if constexpr (std::is_same_v<P, UnaryNode> || std::is_same_v<P, ShiftNode> ||
                             std::is_same_v<P, WindowNode> || std::is_same_v<P, QuantileNode> ||
                             std::is_same_v<P, EmaNode> || std::is_same_v<P, CsUnaryNode> ||
                             std::is_same_v<P, CsScaleNode> || std::is_same_v<P, RollingNode>) {
          f(p.child);
        } else if constexpr (std::is_same_v<P, std::unique_ptr<ResampleSpec>> ||
                             std::is_same_v<P, std::unique_ptr<InstrumentRef>>) {
          f(p->child);
        } else if constexpr (std::is_same_v<P, std::unique_ptr<CustomCall>>) {
          for (NodeId id : p->args) f(id);
        }
      },
      payload_);
}

// Name of a kind as in the node table ("Const", "TResample", ...).
std::string_view node_kind_name(NodeKind kind);
// The rolling function that a window kind computes (Mean .. WMA kinds except Quantile and EMA).
std::optional<RollingFunc> rolling_func_of(NodeKind kind);
// The direct window kind of a rolling function code.
NodeKind window_kind_of(RollingFunc func);

// The node vector of one expression: nodes are only appended, after all their operands.
class NodeGraph {
public:
  // Appends a node and returns its id (the vector's length before the append). Faults when an
  // operand id is not below the new id, or when the vector would outgrow 32-bit ids.
  NodeId append(Node node);
  // Constant-time read; an id outside the vector is an internal fault.
  const Node& at(NodeId id) const;
  std::size_t size() const { return nodes_.size(); }
  bool empty() const { return nodes_.empty(); }
  std::span<const Node> nodes() const { return nodes_; }

private:
  std::vector<Node> nodes_;
};

// The numeric constant of a node: a Const node's value, or for a Negate of a Const node that value
// with its sign flipped; none for every other node.
std::optional<double> node_constant(std::span<const Node> nodes, NodeId id);
inline std::optional<double> node_constant(const NodeGraph& graph, NodeId id) { return node_constant(graph.nodes(), id); }

// One argument of a call to a registered operator.
struct CallArg {
  std::optional<std::size_t> value_index;  // position among the expression arguments; absent for a string
  std::optional<double> number;            // node_constant of an expression argument
  std::optional<std::string> text;         // value of a string literal
  std::size_t position = 0;                // position among all arguments
  bool is_string = false;
  std::optional<bool> boolean;             // value of a BoolConst argument

  static CallArg string_literal(std::size_t position, std::string text);
  // An expression argument whose node is id in nodes.
  static CallArg expression(std::span<const Node> nodes, NodeId id, std::size_t value_index, std::size_t position);
};

// What a registered operator's factory receives (lent for the duration of the factory call).
struct OperatorCall {
  std::string name;  // operator name after the last '.', lower-cased
  std::vector<CallArg> args;
};

}  // namespace lirn
