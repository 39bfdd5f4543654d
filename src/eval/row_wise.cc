#include "eval/row_wise.h"

#include <optional>
#include <vector>

namespace lirn {
namespace {

// The operands of an element-wise node; none for any other kind.
std::optional<std::vector<NodeId>> element_wise_operands(const Node& node) {
  if (is_unary_kind(node.kind())) return std::vector<NodeId>{node.as<UnaryNode>().child};
  switch (node.kind()) {
    case NodeKind::Const:
    case NodeKind::BoolConst:
    case NodeKind::FieldRef: return std::vector<NodeId>{};
    case NodeKind::Binary: return std::vector<NodeId>{node.as<BinaryNode>().left, node.as<BinaryNode>().right};
    case NodeKind::Compare: return std::vector<NodeId>{node.as<CompareNode>().left, node.as<CompareNode>().right};
    case NodeKind::Logical: return std::vector<NodeId>{node.as<LogicalNode>().left, node.as<LogicalNode>().right};
    case NodeKind::If: {
      const auto& p = node.as<IfNode>();
      return std::vector<NodeId>{p.cond, p.then, p.otherwise};
    }
    default: return std::nullopt;
  }
}

}  // namespace

bool reads_own_row_only(std::span<const Node> nodes, NodeId id) {
  if (id >= nodes.size()) return false;
  std::vector<bool> reached(id + 1, false);
  reached[id] = true;
  // Operands precede their parents, so one backward sweep visits every reached node after its parents.
  for (NodeId k = id + 1; k-- > 0;) {
    if (!reached[k]) continue;
    const auto operands = element_wise_operands(nodes[k]);
    if (!operands) return false;
    for (const NodeId c : *operands) {
      if (c >= k) return false;
      reached[c] = true;
    }
  }
  return true;
}

}  // namespace lirn
