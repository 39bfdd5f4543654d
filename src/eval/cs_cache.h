// The cross-section cache: one table per child subtree, needs and workspace, shared by a call's threads.
#pragma once
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "data/factor_data.h"
#include "eval/cs_table.h"
#include "expr/node.h"

namespace lirn {

// A text that two subtrees share exactly when they compute the same values on every instrument; none
// for a subtree holding a call to a registered operator (its object may carry settings of its own).
std::optional<std::string> subtree_signature(std::span<const Node> nodes, NodeId id);

// The derived data that the cross-section nodes over `child` read.
CsNeeds cs_needs_of(std::span<const Node> nodes, NodeId child);

// The table of (child subtree, needs, workspace, precision), made on first request; the caller builds it
// with ensure_built(). Equal subtrees of different expressions share one table. Entries live until
// clear_cs_cache().
std::shared_ptr<CrossSectionTable> cs_table_for(std::span<const Node> nodes, NodeId child, const Panel& workspace,
                                                bool single_precision, CsNeeds needs, const CsChildEval& make_child);

// Forgets every table and workspace. Called at the start and the end of every call that evaluates, so
// no table outlives its call (a later expression may reuse the memory of an earlier one). Tables still
// in use by a running evaluation stay alive until it lets them go.
void clear_cs_cache();

}  // namespace lirn
