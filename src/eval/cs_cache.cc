#include "eval/cs_cache.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace lirn {

namespace {

struct TableKey {
  const Node* nodes;
  NodeId child;
  const Panel* workspace;
  bool single_precision;
  bool operator==(const TableKey&) const = default;
};

struct TableKeyHash {
  std::size_t operator()(const TableKey& k) const noexcept {
    std::size_t h = std::hash<const void*>{}(k.nodes);
    h = h * 1000003u ^ std::hash<std::uint32_t>{}(k.child);
    h = h * 1000003u ^ std::hash<const void*>{}(k.workspace);
    return h * 1000003u ^ static_cast<std::size_t>(k.single_precision);
  }
};

struct CsCache {
  std::mutex mutex;
  std::unordered_map<TableKey, std::shared_ptr<CrossSectionTable>, TableKeyHash> tables;
  std::unordered_map<const Panel*, std::shared_ptr<CsWorkspace>> workspaces;
};

CsCache& cache() {
  static CsCache* instance = new CsCache;  // outlives every thread that may still use it at exit
  return *instance;
}

}  // namespace

std::shared_ptr<CrossSectionTable> cs_table_for(std::span<const Node> nodes, NodeId child, const Panel& workspace,
                                                bool single_precision, const CsChildEval& make_child) {
  CsCache& c = cache();
  std::lock_guard lock(c.mutex);
  auto& table = c.tables[TableKey{nodes.data(), child, &workspace, single_precision}];
  if (!table) {
    auto& ws = c.workspaces[&workspace];
    if (!ws) ws = std::make_shared<CsWorkspace>(workspace);
    table = std::make_shared<CrossSectionTable>(ws, make_child);
  }
  return table;
}

void clear_cs_cache() {
  CsCache& c = cache();
  std::lock_guard lock(c.mutex);
  c.tables.clear();
  c.workspaces.clear();
}

}  // namespace lirn
