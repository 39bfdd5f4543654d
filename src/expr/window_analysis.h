// Look-back and look-ahead analysis: how many rows before and after a row a node's value depends on.
#pragma once
#include <optional>
#include <vector>

#include "expr/node.h"
#include "expr/operator.h"

namespace lirn {

// One entry per node, filled as requirements are computed.
using WindowMemo = std::vector<std::optional<WindowRequirement>>;

// The requirement of node `id`. Walks the graph with an explicit stack (no recursion along its depth)
// and fills `memo` for every node it reaches; sums saturate at the 32-bit limits.
WindowRequirement node_window_requirement(const NodeGraph& graph, NodeId id, WindowMemo& memo);

// The requirement of each argument of a registered operator's call, in order.
std::vector<WindowRequirement> child_window_requirements(const NodeGraph& graph, const CustomCall& call, WindowMemo& memo);

}  // namespace lirn
