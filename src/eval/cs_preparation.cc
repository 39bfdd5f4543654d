#include "eval/cs_preparation.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "common/fault.h"
#include "eval/cs_cache.h"
#include "eval/evaluator.h"

namespace lirn {

namespace {

bool is_cross_section(const Node& node) {
  return node.kind() == NodeKind::CsUnary || node.kind() == NodeKind::CsScale;
}

NodeId cross_section_child(const Node& node) {
  if (node.kind() == NodeKind::CsUnary) return node.as<CsUnaryNode>().child;
  return node.as<CsScaleNode>().child;
}

// The cross-section nodes that `from` reaches through any operand (also inside other cross-sections and
// instrument references), ascending.
std::vector<NodeId> cross_sections_reached(std::span<const Node> nodes, NodeId from) {
  std::vector<NodeId> found;
  std::vector<bool> seen(std::size_t{from} + 1, false);
  std::vector<NodeId> pending = {from};
  seen[from] = true;
  while (!pending.empty()) {
    const NodeId id = pending.back();
    pending.pop_back();
    if (is_cross_section(nodes[id])) found.push_back(id);
    nodes[id].for_each_child([&](NodeId c) {
      if (c >= id) fault("an operand after the node that reads it");
      if (!seen[c]) {
        seen[c] = true;
        pending.push_back(c);
      }
    });
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The operands that a context of an instrument of the workspace evaluates itself: a cross-section node
// reads its table, an instrument reference evaluates in the other instrument's context.
template <class F>
void for_each_own_operand(const Node& node, F&& f) {
  if (is_cross_section(node) || node.kind() == NodeKind::ChangeInstrument || node.kind() == NodeKind::Mask) return;
  node.for_each_child(f);
}

// One graph's tables, and the contexts (one per instrument) that evaluate their children in turn.
class GraphPreparation {
public:
  GraphPreparation(std::span<const Node> nodes, std::shared_ptr<const CsGraphIndex> index, const Panel& workspace,
                   bool single_precision)
      : nodes_(nodes),
        index_(std::move(index)),
        workspace_(workspace),
        single_precision_(single_precision),
        last_read_(nodes.size(), 0),
        computed_(nodes.size(), false) {}

  ~GraphPreparation() {
    // A table whose build never began (an earlier one failed) must not call back into this object.
    for (const Step& step : steps_) {
      if (step.walk > 0 && !step.table->finished()) step.table->abandon();
    }
  }

  // Adds the table of cross-section node `id` (those below it were added before).
  void add(NodeId id) {
    const NodeId child = cross_section_child(nodes_[id]);
    const std::uint32_t walk = static_cast<std::uint32_t>(walks_ + 1);
    bool created = false;
    auto table = cs_table_for(
        *index_, child, workspace_, single_precision_, 0,
        [this, walk, child](std::size_t i, const FactorData& data) { return evaluate(walk, child, i, data); },
        &created);
    if (!created) {  // shared with a node added before, or made elsewhere: built in its turn all the same
      steps_.push_back({std::move(table), 0});
      return;
    }
    ++walks_;
    plan_walk(walk, child);
    steps_.push_back({std::move(table), walk});
  }

  void build() {
    for (const Step& step : steps_) step.table->ensure_built();
  }

private:
  struct Step {
    std::shared_ptr<CrossSectionTable> table;
    std::uint32_t walk;  // 0: a table this object did not make
  };

  // Which nodes walk `walk` computes (those no earlier walk computed) and which values it reads: the last
  // walk that reads a value is the one after which it is released.
  void plan_walk(std::uint32_t walk, NodeId root) {
    last_read_[root] = walk;  // the table reads it
    if (computed_[root]) return;
    computed_[root] = true;
    std::vector<NodeId> pending = {root};
    while (!pending.empty()) {
      const NodeId id = pending.back();
      pending.pop_back();
      for_each_own_operand(nodes_[id], [&](NodeId c) {
        last_read_[c] = walk;
        if (!computed_[c]) {
          computed_[c] = true;
          pending.push_back(c);
        }
      });
    }
  }

  Result<Value> evaluate(std::uint32_t walk, NodeId child, std::size_t i, const FactorData& data) {
    std::unique_ptr<EvalContext>& ctx = contexts_[i];
    if (!ctx) {
      ctx = std::make_unique<EvalContext>(data, &workspace_, nodes_.size(), single_precision_);
      ctx->cs_place_known = true;
      ctx->cs_place = static_cast<std::uint32_t>(i);
      ctx->cs_index = index_;
      ctx->walks = std::make_unique<WalkPlan>();
      ctx->walks->last_read = last_read_;
    }
    ctx->walks->current = walk;
    Result<Value> value = eval_node(nodes_, child, *ctx);
    if (last_read_[child] == walk) ctx->cache.erase(child);
    return value;
  }

  std::span<const Node> nodes_;
  std::shared_ptr<const CsGraphIndex> index_;
  const Panel& workspace_;
  bool single_precision_;
  std::vector<std::uint32_t> last_read_;  // per node: the last walk that reads it (0: none)
  std::vector<bool> computed_;            // per node: whether a walk planned so far computes it
  std::size_t walks_ = 0;
  std::vector<Step> steps_;
  std::vector<std::unique_ptr<EvalContext>> contexts_ = std::vector<std::unique_ptr<EvalContext>>(workspace_.size());
};

// Preparations run one at a time: their tables are built in order, and the contexts of one graph serve
// one table's children at a time. A preparation met while one runs on the same thread (it cannot be
// reached from its builds, whose tables below are all ready) would find its tables ready.
std::recursive_mutex& preparation_mutex() {
  static std::recursive_mutex* m = new std::recursive_mutex;
  return *m;
}

void prepare_graph(std::span<const Node> nodes, std::shared_ptr<const CsGraphIndex> index,
                   std::span<const NodeId> cross_sections, const Panel& workspace, bool single_precision) {
  if (cross_sections.empty()) return;
  GraphPreparation preparation(nodes, std::move(index), workspace, single_precision);
  for (const NodeId id : cross_sections) preparation.add(id);
  preparation.build();
}

}  // namespace

void prepare_cross_sections(std::span<const CsRoot> roots, const Panel& workspace, bool single_precision) {
  if (workspace.size() < 2) return;
  std::lock_guard lock(preparation_mutex());
  for (const CsRoot& root : roots) {
    if (root.node >= root.nodes.size()) index_fault(root.nodes.size(), root.node);
    const std::vector<NodeId> reached = cross_sections_reached(root.nodes, root.node);
    if (reached.empty()) continue;
    auto index = cs_graph_index(root.nodes);
    cs_register_graph(root.nodes, index);
    prepare_graph(root.nodes, std::move(index), reached, workspace, single_precision);
  }
}

void prepare_all_cross_sections(std::span<const Node> nodes, std::shared_ptr<const CsGraphIndex> index,
                                const Panel& workspace, bool single_precision) {
  if (workspace.size() < 2) return;
  std::vector<NodeId> all;
  for (NodeId id = 0; id < nodes.size(); ++id) {
    if (is_cross_section(nodes[id])) all.push_back(id);
  }
  std::lock_guard lock(preparation_mutex());
  prepare_graph(nodes, std::move(index), all, workspace, single_precision);
}

}  // namespace lirn
