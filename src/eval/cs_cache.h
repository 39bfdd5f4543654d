// The cross-section cache: one table per child subtree, needs and workspace, shared by a call's threads.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "data/factor_data.h"
#include "eval/cs_table.h"
#include "eval/cs_workspace.h"
#include "expr/node.h"

namespace lirn {

// The instruments of a panel as nested cross-sections see them; one object per panel until
// clear_cs_cache().
std::shared_ptr<CsWorkspace> cs_workspace_for(const Panel& workspace);

// The table over the child node `child` of `nodes` for the cross-section operators of that graph that
// read a child computing the same values, plus `extra` (kCsKeepValues), on the workspace: made on first
// request, unbuilt; the caller builds it with ensure_built(). Subtrees that compute the same values, in
// one graph or in several, share one table. A node vector must stay alive and unchanged until the next
// clear_cs_cache() once it has been seen here. `created`, when given, tells whether this request made it;
// an empty `make_child` only looks (null when there is no such table).
std::shared_ptr<CrossSectionTable> cs_table_for(std::span<const Node> nodes, NodeId child, const Panel& workspace,
                                                bool single_precision, CsNeeds extra, const CsChildEval& make_child,
                                                bool* created = nullptr);

// Forgets every table, workspace and graph. Called at the start and the end of every call that
// evaluates, so no table outlives its call (a later expression may reuse the memory of an earlier one).
// Tables still in use by a running evaluation stay alive until it lets them go.
void clear_cs_cache();

}  // namespace lirn
