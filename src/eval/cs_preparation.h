// The nested cross-sections of a call's expressions, built before its per-instrument pass.
#pragma once
#include <memory>
#include <span>

#include "data/factor_data.h"
#include "eval/cs_cache.h"
#include "expr/node.h"

namespace lirn {

// One expression's graph and the node whose value the per-instrument pass asks for.
struct CsRoot {
  std::span<const Node> nodes;
  NodeId node;
};

// Builds the table of every nested cross-section node that the roots reach, one after another in
// ascending node order, graph after graph, so that the per-instrument pass finds them all ready and no
// build ever waits inside another. The graphs are registered with the cross-section cache (cs_cache.h)
// and must stay alive and unchanged until clear_cs_cache(). The children of one graph's tables are evaluated, per instrument of
// the workspace, in one context that serves them all in turn: a node that several of them read is
// computed once per instrument (a chain of nested cross-sections costs one evaluation of each node, not
// one per level), and each value is released after the last child that reads it. Nothing to do without
// a workspace of two or more instruments, where nested operators need no table.
void prepare_cross_sections(std::span<const CsRoot> roots, const Panel& workspace, bool single_precision);

// The same for every cross-section node of a graph, reached or not: what an evaluation that was not
// prepared does when it meets its first table that is not ready (then all are, at the cost of one
// preparation, whatever order the evaluation meets them in).
// The graph's index is the caller's (the graph is not registered).
void prepare_all_cross_sections(std::span<const Node> nodes, std::shared_ptr<const CsGraphIndex> index,
                                const Panel& workspace, bool single_precision);

}  // namespace lirn
