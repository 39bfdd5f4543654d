// The cross-section cache: one table per child subtree, needs and workspace, shared by a call's threads.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "data/factor_data.h"
#include "eval/cs_table.h"
#include "eval/cs_workspace.h"
#include "eval/subtree_classes.h"
#include "expr/node.h"

namespace lirn {

// What the tables of one graph are keyed by: the class of every node (subtrees of one class compute the
// same values, in this graph or any other classified in the same call), and for the class of every
// child of a cross-section node the derived data that the graph's cross-section nodes over it read.
struct CsGraphIndex {
  std::vector<SubtreeClass> classes;
  std::unordered_map<SubtreeClass, CsNeeds> needs;
};

// The index of a graph: the one registered for it when its call prepared it (until clear_cs_cache()),
// else a new one. A graph may be freed and another one made in its memory between two calls, so only
// a preparation registers (see cs_preparation.h).
std::shared_ptr<const CsGraphIndex> cs_graph_index(std::span<const Node> nodes);
// Registers the index of a graph that stays alive and unchanged until clear_cs_cache().
void cs_register_graph(std::span<const Node> nodes, std::shared_ptr<const CsGraphIndex> index);

// The instruments of a panel as nested cross-sections see them; one object per panel until
// clear_cs_cache().
std::shared_ptr<CsWorkspace> cs_workspace_for(const Panel& workspace);

// The table over the child node `child` (of the graph `index` describes) for the cross-section
// operators of that graph that read a child computing the same values, plus `extra` (kCsKeepValues), on
// the workspace: made on first request, unbuilt; the caller builds it with ensure_built(). Subtrees that
// compute the same values, in one graph or in several, share one table. `created`, when given, tells
// whether this request made it; an empty `make_child` only looks (null when there is no such table).
std::shared_ptr<CrossSectionTable> cs_table_for(const CsGraphIndex& index, NodeId child, const Panel& workspace,
                                                bool single_precision, CsNeeds extra, const CsChildEval& make_child,
                                                bool* created = nullptr);

// Forgets every table, workspace and graph. Called at the start and the end of every call that
// evaluates, so no table outlives its call (a later call may have another panel in the same memory).
// Tables still in use by a running evaluation stay alive until it lets them go.
void clear_cs_cache();

}  // namespace lirn
