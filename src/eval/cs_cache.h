// The cross-section cache: one table per child node and workspace, shared by all threads of a call.
#pragma once
#include <memory>
#include <span>

#include "data/factor_data.h"
#include "eval/cs_table.h"
#include "expr/node.h"

namespace lirn {

// The table of (node vector, child, workspace, precision), made on first request; the caller builds it
// with ensure_built(). Entries live until clear_cs_cache().
std::shared_ptr<CrossSectionTable> cs_table_for(std::span<const Node> nodes, NodeId child, const Panel& workspace,
                                                bool single_precision, const CsChildEval& make_child);

// Forgets every table and workspace. Called at the start of every compute call, before any evaluation,
// so no table outlives its call (a later expression may reuse the memory of an earlier one). Tables
// still in use by a running evaluation stay alive until it lets them go.
void clear_cs_cache();

}  // namespace lirn
