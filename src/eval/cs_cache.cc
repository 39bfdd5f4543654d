#include "eval/cs_cache.h"

#include <bit>
#include <cstdint>
#include <functional>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "common/fault.h"

namespace lirn {

namespace {

void put_u64(std::string& out, std::uint64_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }
void put_text(std::string& out, const std::string& text) {
  put_u64(out, text.size());
  out += text;
}

// Appends the node's kind and parameters (not its operands); false for a call to a registered operator.
bool append_node(const Node& node, std::string& out) {
  out += static_cast<char>(node.kind());
  return std::visit(
      [&out](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, std::unique_ptr<CustomCall>>) {
          return false;
        } else {
          if constexpr (std::is_same_v<P, ConstNode>) put_u64(out, std::bit_cast<std::uint64_t>(p.value));
          if constexpr (std::is_same_v<P, BoolConstNode>) out += p.value ? '1' : '0';
          if constexpr (std::is_same_v<P, FieldRefNode>) put_text(out, p.name);
          if constexpr (std::is_same_v<P, BinaryNode> || std::is_same_v<P, CompareNode> ||
                        std::is_same_v<P, LogicalNode> || std::is_same_v<P, CsUnaryNode>) {
            out += static_cast<char>(p.op);
          }
          if constexpr (std::is_same_v<P, ShiftNode>) put_u64(out, static_cast<std::uint64_t>(p.n));
          if constexpr (std::is_same_v<P, WindowNode> || std::is_same_v<P, PairNode>) {
            put_u64(out, static_cast<std::uint64_t>(p.window));
          }
          if constexpr (std::is_same_v<P, QuantileNode>) {
            put_u64(out, static_cast<std::uint64_t>(p.window));
            put_u64(out, std::bit_cast<std::uint64_t>(p.q));
          }
          if constexpr (std::is_same_v<P, EmaNode>) put_u64(out, std::bit_cast<std::uint64_t>(p.span));
          if constexpr (std::is_same_v<P, CsScaleNode>) {
            out += p.target ? '1' : '0';
            put_u64(out, std::bit_cast<std::uint64_t>(p.target.value_or(0.0)));
          }
          if constexpr (std::is_same_v<P, RollingNode>) {
            out += static_cast<char>(p.func);
            put_u64(out, static_cast<std::uint64_t>(p.window));
          }
          if constexpr (std::is_same_v<P, std::unique_ptr<ResampleSpec>>) return false;  // no text of its frequency
          if constexpr (std::is_same_v<P, std::unique_ptr<InstrumentRef>>) put_text(out, p->symbol);
          return true;
        }
      },
      node.payload());
}

struct CsCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<CrossSectionTable>> tables;
  std::unordered_map<const Panel*, std::shared_ptr<CsWorkspace>> workspaces;
};

CsCache& cache() {
  static CsCache* instance = new CsCache;  // outlives every thread that may still use it at exit
  return *instance;
}

}  // namespace

// The nodes that id reads, each once (a statement's binding may be read many times), in ascending id
// order (operands come before the nodes that read them), operands named by their place in that order.
std::optional<std::string> subtree_signature(std::span<const Node> nodes, NodeId id) {
  constexpr std::uint32_t kUnread = ~std::uint32_t{0};
  std::vector<std::uint32_t> place(std::size_t{id} + 1, kUnread);
  std::vector<NodeId> pending = {id};
  place[id] = 0;
  while (!pending.empty()) {
    const NodeId next = pending.back();
    pending.pop_back();
    nodes[next].for_each_child([&](NodeId child) {
      if (child >= next) fault("an operand after the node that reads it");
      if (place[child] == kUnread) {
        place[child] = 0;
        pending.push_back(child);
      }
    });
  }
  std::string out;
  std::uint32_t count = 0;
  for (NodeId n = 0; n <= id; ++n) {
    if (place[n] == kUnread) continue;
    place[n] = count++;
    if (!append_node(nodes[n], out)) return std::nullopt;
    nodes[n].for_each_child([&](NodeId child) { put_u64(out, place[child]); });
  }
  return out;
}

CsNeeds cs_needs_of(std::span<const Node> nodes, NodeId child) {
  CsNeeds needs = 0;
  for (const Node& node : nodes) {
    if (const auto* unary = std::get_if<CsUnaryNode>(&node.payload()); unary && unary->child == child) {
      needs |= cs_need(cs_derived_of_code(static_cast<std::uint8_t>(unary->op)));
    } else if (const auto* scale = std::get_if<CsScaleNode>(&node.payload()); scale && scale->child == child) {
      needs |= cs_need(CsDerived::AbsSum);
    }
  }
  return needs;
}

std::shared_ptr<CrossSectionTable> cs_table_for(std::span<const Node> nodes, NodeId child, const Panel& workspace,
                                                bool single_precision, CsNeeds needs, const CsChildEval& make_child) {
  // The key: the subtree's signature, or else the identity of its node; then what the table is for.
  std::string key;
  if (auto signature = subtree_signature(nodes, child)) {
    key = 'S' + std::move(*signature);
  } else {
    key = 'P';
    put_u64(key, reinterpret_cast<std::uintptr_t>(nodes.data()));
    put_u64(key, child);
  }
  put_u64(key, reinterpret_cast<std::uintptr_t>(&workspace));
  put_u64(key, (static_cast<std::uint64_t>(needs) << 1) | static_cast<std::uint64_t>(single_precision));

  CsCache& c = cache();
  std::lock_guard lock(c.mutex);
  auto& table = c.tables[key];
  if (!table) {
    auto& ws = c.workspaces[&workspace];
    if (!ws) ws = std::make_shared<CsWorkspace>(workspace);
    table = std::make_shared<CrossSectionTable>(ws, make_child, needs);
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
