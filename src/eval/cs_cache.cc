/*
 * Keeps process-wide caches for cross-section evaluation behind one mutex. Graph indexes are keyed
 * by a node span's address and size, CsWorkspace objects by panel address, and tables by child
 * subtree class, needs, precision and panel. Every lookup and insertion holds the mutex, and
 * entries stay until clear_cs_cache. cs_table_for combines a graph index with a workspace to find
 * or make the one table that serves every cross-section node over a child class.
 */
#include "eval/cs_cache.h"

#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>


namespace lirn {

namespace {

struct TableKey {
  SubtreeClass child;
  CsNeeds needs;
  bool single_precision;
  const Panel* workspace;
  bool operator==(const TableKey&) const = default;
};

struct TableKeyHash {
  std::size_t operator()(const TableKey& k) const {
    std::size_t h = std::hash<const Panel*>{}(k.workspace);
    h = h * 1000003u ^ k.child;
    // needs is shifted one bit left so the precision flag takes bit 0 and the two do not overlap.
    h = h * 1000003u ^ (static_cast<std::size_t>(k.needs) << 1 | static_cast<std::size_t>(k.single_precision));
    return h;
  }
};

struct GraphKey {
  const Node* data;
  std::size_t size;
  bool operator==(const GraphKey&) const = default;
};

struct GraphKeyHash {
  // The span is identified by its address and length, not its contents, so an equal graph at
  // another address gets its own entry.
  std::size_t operator()(const GraphKey& k) const { return std::hash<const Node*>{}(k.data) ^ k.size; }
};

struct CsCache {
  std::mutex mutex;
  SubtreeClasses classes;
  std::unordered_map<GraphKey, std::shared_ptr<const CsGraphIndex>, GraphKeyHash> graphs;
  std::unordered_map<TableKey, std::shared_ptr<CrossSectionTable>, TableKeyHash> tables;
  std::unordered_map<const Panel*, std::shared_ptr<CsWorkspace>> workspaces;
};

CsCache& cache() {
  static CsCache* instance = new CsCache;  // outlives every thread that may still use it at exit
  return *instance;
}

std::shared_ptr<const CsGraphIndex> classify_locked(CsCache& c, std::span<const Node> nodes) {
  auto index = std::make_shared<CsGraphIndex>();
  // The classes object lives in the cache, so every graph is classified by the same SubtreeClasses
  // until the cache is cleared.
  index->classes = c.classes.classify(nodes);
  for (const Node& node : nodes) {
    if (const auto* unary = std::get_if<CsUnaryNode>(&node.payload())) {
      // Needs of several operators over the same child class are OR-ed, so one table computes
      // everything they read; a CSScale child needs the absolute sum.
      index->needs[index->classes[unary->child]] |= cs_need(cs_derived_of_code(static_cast<std::uint8_t>(unary->op)));
    } else if (const auto* scale = std::get_if<CsScaleNode>(&node.payload())) {
      index->needs[index->classes[scale->child]] |= cs_need(CsDerived::AbsSum);
    }
  }
  return index;
}

std::shared_ptr<CsWorkspace>& workspace_locked(CsCache& c, const Panel& workspace) {
  auto& ws = c.workspaces[&workspace];
  // Created on first request while the cache mutex is held, so each panel address gets one
  // CsWorkspace.
  if (!ws) ws = std::make_shared<CsWorkspace>(workspace);
  return ws;
}

}  // namespace

std::shared_ptr<CsWorkspace> cs_workspace_for(const Panel& workspace) {
  CsCache& c = cache();
  std::lock_guard lock(c.mutex);
  return workspace_locked(c, workspace);
}

std::shared_ptr<const CsGraphIndex> cs_graph_index(std::span<const Node> nodes) {
  CsCache& c = cache();
  std::lock_guard lock(c.mutex);
  if (const auto it = c.graphs.find(GraphKey{nodes.data(), nodes.size()}); it != c.graphs.end()) return it->second;
  // The new index is returned without being stored in graphs; only cs_register_graph stores one.
  return classify_locked(c, nodes);
}

void cs_register_graph(std::span<const Node> nodes, std::shared_ptr<const CsGraphIndex> index) {
  CsCache& c = cache();
  std::lock_guard lock(c.mutex);
  c.graphs.insert_or_assign(GraphKey{nodes.data(), nodes.size()}, std::move(index));
}

std::shared_ptr<CrossSectionTable> cs_table_for(const CsGraphIndex& index, NodeId child, const Panel& workspace,
                                                bool single_precision, CsNeeds extra, const CsChildEval& make_child,
                                                bool* created) {
  const SubtreeClass child_class = index.classes.at(child);
  const auto needs = index.needs.find(child_class);
  // A child class that no operator reads gets only the extra needs.
  const CsNeeds all = (needs == index.needs.end() ? CsNeeds{0} : needs->second) | extra;
  const TableKey key{child_class, all, single_precision, &workspace};
  CsCache& c = cache();
  std::lock_guard lock(c.mutex);
  // Without a child evaluator the call only looks, returning null rather than making a table it
  // could not fill.
  if (!make_child) {
    const auto found = c.tables.find(key);
    return found == c.tables.end() ? nullptr : found->second;
  }
  auto& table = c.tables[key];
  // Tells the caller whether this call made the table or found an existing one.
  if (created) *created = !table;
  if (!table) table = std::make_shared<CrossSectionTable>(workspace_locked(c, workspace), make_child, all);
  return table;
}

void clear_cs_cache() {
  CsCache& c = cache();
  std::lock_guard lock(c.mutex);
  // Only the cache's references go; tables and workspaces still held by callers stay alive.
  c.tables.clear();
  c.workspaces.clear();
  c.graphs.clear();
  c.classes = SubtreeClasses();
}

}  // namespace lirn
