/*
 * Computes how many rows before (look_back) and after (look_ahead) a row each node's value depends
 * on. node_window_requirement visits operands in post-order with an explicit stack and stores
 * every result in the caller's memo, so shared subexpressions and repeated queries are computed
 * once. compute then combines requirements that are already memoized. Row-wise nodes take the
 * maximum over their operands, while shifts and windows extend it. Custom nodes delegate to their
 * operator's window_requirement, which receives each argument's requirement. All sums are clamped
 * to the 32-bit range.
 */
#include "expr/window_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/fault.h"
#include "common/saturate.h"

namespace lirn {

namespace {

// The sum is taken in 64 bits and then clamped, so a look_back near the int32 maximum plus a large
// window stays at the maximum instead of wrapping.
std::int32_t sat_add(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(a + b, lo, hi));
}

// Only look_back grows; look_ahead is carried over unchanged.
WindowRequirement widen(WindowRequirement r, std::int64_t extra_back) {
  return {sat_add(r.look_back, extra_back), r.look_ahead};
}

// Each side's maximum is taken separately, so {3,0} and {1,2} give {3,2}.
WindowRequirement max_of(WindowRequirement a, WindowRequirement b) {
  return {std::max(a.look_back, b.look_back), std::max(a.look_ahead, b.look_ahead)};
}

// The requirement of a node whose operands are all in the memo.
WindowRequirement compute(const NodeGraph& graph, const Node& node, WindowMemo& memo) {
  // Dereferences without checking. node_window_requirement only calls compute after every operand
  // is in the memo.
  auto req = [&](NodeId id) { return *memo[id]; };
  switch (node.kind()) {
    case NodeKind::Const:
    case NodeKind::BoolConst:
    case NodeKind::FieldRef:
      // Returns the default-constructed requirement: these kinds read no other rows.
      return {};
    case NodeKind::Binary: {
      const auto& b = node.as<BinaryNode>();
      return max_of(req(b.left), req(b.right));
    }
    case NodeKind::Compare: {
      const auto& c = node.as<CompareNode>();
      return max_of(req(c.left), req(c.right));
    }
    case NodeKind::Logical: {
      const auto& l = node.as<LogicalNode>();
      return max_of(req(l.left), req(l.right));
    }
    case NodeKind::If: {
      const auto& f = node.as<IfNode>();
      return max_of(max_of(req(f.cond), req(f.then)), req(f.otherwise));
    }
    case NodeKind::Negate:
    case NodeKind::Not:
    case NodeKind::Abs:
    case NodeKind::Log:
    case NodeKind::Log1p:
    case NodeKind::Exp:
    case NodeKind::Sqrt:
    case NodeKind::Sign:
      return req(node.as<UnaryNode>().child);
    case NodeKind::CsUnary:
      return req(node.as<CsUnaryNode>().child);
    case NodeKind::CsScale:
      return req(node.as<CsScaleNode>().child);
    case NodeKind::Ref:
    case NodeKind::Delta: {
      const auto& s = node.as<ShiftNode>();
      const WindowRequirement r = req(s.child);
      // A positive n looks back n rows, so n = 3 on a child needing {2,0} gives {5,0}. Otherwise
      // the node looks ahead by -n rows, so n = -2 on {2,0} gives {2,2}, and n = 0 adds nothing.
      if (s.n > 0) return widen(r, s.n);
      return {r.look_back, sat_add(r.look_ahead, -static_cast<std::int64_t>(s.n))};
    }
    case NodeKind::Quantile: {
      const auto& q = node.as<QuantileNode>();
      // A window of w rows covers the current row plus w - 1 earlier ones, so window 10 adds 9.
      // Windows below 1 are raised to 1 and add nothing.
      return widen(req(q.child), std::max(q.window, 1) - 1);
    }
    case NodeKind::EMA: {
      const auto& e = node.as<EmaNode>();
      // The negated comparison also catches NaN: spans below 1 and NaN leave the child's
      // requirement unchanged. Otherwise a span of 10 adds 9.
      if (!(e.span >= 1.0)) return req(e.child);
      return widen(req(e.child), static_cast<std::int64_t>(sat_i32(e.span)) - 1);
    }
    case NodeKind::Corr:
    case NodeKind::Cov: {
      const auto& p = node.as<PairNode>();
      // Both operands are combined before the window is added.
      return widen(max_of(req(p.left), req(p.right)), std::max(p.window, 1) - 1);
    }
    case NodeKind::Rolling: {
      const auto& r = node.as<RollingNode>();
      return widen(req(r.child), std::max(r.window, 1) - 1);
    }
    case NodeKind::TResample:
      // Resampling, instrument changes and masks pass the child's requirement through unchanged.
      return req(node.resample().child);
    case NodeKind::ChangeInstrument:
    case NodeKind::Mask:
      return req(node.instrument_ref().child);
    case NodeKind::Custom: {
      const CustomCall& call = node.custom_call();
      // The arguments' requirements are obtained through child_window_requirements, which queries
      // node_window_requirement with this same memo.
      return call.op->window_requirement(child_window_requirements(graph, call, memo));
    }
    default: {
      // Mean .. WMA: the direct rolling kinds.
      const auto& w = node.as<WindowNode>();
      return widen(req(w.child), std::max(w.window, 1) - 1);
    }
  }
}

}  // namespace

WindowRequirement node_window_requirement(const NodeGraph& graph, NodeId id, WindowMemo& memo) {
  graph.at(id);  // an id outside the vector is an internal fault
  // Growing the memo gives empty slots to nodes appended since an earlier call and keeps entries
  // that are already filled.
  if (memo.size() < graph.size()) memo.resize(graph.size());
  if (memo[id]) return *memo[id];
  // Post-order walk: a node is computed once all of its operands are in the memo.
  std::vector<NodeId> stack{id};
  while (!stack.empty()) {
    const NodeId top = stack.back();
    // A shared operand can be pushed more than once. Once it is computed, later copies are simply
    // popped.
    if (memo[top]) {
      stack.pop_back();
      continue;
    }
    const Node& node = graph.at(top);
    bool ready = true;
    node.for_each_child([&](NodeId child) {
      // Operands must have smaller ids than their node. This is checked during the walk, and the
      // ordering guarantees the walk terminates.
      if (child >= top) fault("node operand does not precede its node");
      if (!memo[child]) {
        stack.push_back(child);
        ready = false;
      }
    });
    // A node that is not ready stays under the operands just pushed and is revisited once they are
    // computed.
    if (ready) {
      memo[top] = compute(graph, node, memo);
      stack.pop_back();
    }
  }
  return *memo[id];
}

std::vector<WindowRequirement> child_window_requirements(const NodeGraph& graph, const CustomCall& call, WindowMemo& memo) {
  std::vector<WindowRequirement> out;
  out.reserve(call.args.size());
  // Results follow the order of call.args, which the operator's window_requirement relies on for
  // matching.
  for (NodeId id : call.args) out.push_back(node_window_requirement(graph, id, memo));
  return out;
}

}  // namespace lirn
