// The node evaluator: EvalContext (one result slot per node) and eval_node over a compiled node vector.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "data/factor_data.h"
#include "data/value.h"
#include "eval/number_sink.h"
#include "expr/node.h"

namespace lirn {

// One result slot per node, empty until the node is computed. The first slots live in the object
// itself, so evaluating a small graph allocates nothing for them and an empty one costs nothing to make
// or drop; the others live in pages made on first use, so a context that computes a few nodes of a
// large graph (an instrument reference) stays small.
class NodeSlots {
public:
  explicit NodeSlots(std::size_t node_count);
  ~NodeSlots();
  NodeSlots(const NodeSlots&) = delete;
  NodeSlots& operator=(const NodeSlots&) = delete;

  std::size_t size() const { return size_; }
  // The node's value, or null while its slot is empty; an id outside the graph is an internal fault.
  const Value* find(NodeId id) const;
  void store(NodeId id, Value&& value);
  void erase(NodeId id);

private:
  static constexpr std::size_t kInline = 16;
  static constexpr unsigned kPageBits = 6;
  using Page = std::array<std::optional<Value>, std::size_t{1} << kPageBits>;
  // A value constructed in place only while its bit of `filled_` is set.
  union InlineSlot {
    InlineSlot() {}
    ~InlineSlot() {}
    Value value;
  };
  std::optional<Value>* paged_slot(NodeId id) const;

  std::array<InlineSlot, kInline> inline_;
  std::uint32_t filled_ = 0;                  // bit i: inline slot i holds a value
  std::vector<std::unique_ptr<Page>> pages_;  // the slots from kInline on
  std::size_t size_;
};

struct CsGraphIndex;  // eval/cs_cache.h

// What a context that serves several walks in turn keeps between them: for every node, the last walk
// that reads its value (a value is released only after that walk), the walk running now, and the
// failures met so far (a failed node fails again at once), so that no node is computed twice.
struct WalkPlan {
  std::span<const std::uint32_t> last_read;
  std::uint32_t current = 0;
  std::unordered_map<NodeId, FactorError> failures;
};

// One evaluation of one node vector for one instrument. Every node is computed at most once: its value
// stays in its slot (sharing the buffer with the copies handed to its parents) until the context goes.
struct EvalContext {
  EvalContext(const FactorData& data, const Panel* workspace, std::size_t node_count, bool single_precision)
      : cache(node_count), data(&data), workspace(workspace), single_precision(single_precision) {}

  NodeSlots cache;
  const FactorData* data;   // the current instrument
  const Panel* workspace;   // all instruments, or null when the instrument is evaluated on its own
  bool single_precision;
  // Set while an eval_node walk over this context runs; a walk started inside it (by an operation
  // that evaluates more nodes of the same context) keeps every value, so the outer walk finds its own.
  bool walking = false;
  // The instrument's position among the workspace's instruments as nested cross-sections see it, once
  // resolved (none: no workspace of two or more instruments, or one that does not hold it).
  bool cs_place_known = false;
  std::optional<std::uint32_t> cs_place;
  // The index of the graph's cross-section tables, from the first cross-section node on.
  std::shared_ptr<const CsGraphIndex> cs_index;
  // Set for a context that serves several walks (see WalkPlan); null for one evaluation.
  std::unique_ptr<WalkPlan> walks;
  // The node whose number array, when it is exactly as long as `dest`, is computed straight into
  // `dest` (its value then borrows that memory); none by default.
  struct Destination {
    NodeId node = kNoDestination;
    std::span<double> dest;
  } destination;
  static constexpr NodeId kNoDestination = ~NodeId{0};
  // Where the operation of node id takes its number array.
  NumberSink sink_for(NodeId id) const {
    return id == destination.node ? NumberSink(destination.dest) : NumberSink();
  }
};

// The value of node id for the context's instrument, computing on demand exactly the operands that the
// operations ask for, in their order; the first error ends the evaluation. Works through the graph
// with its own stack, so a graph of any depth is fine. An id outside the vector is an internal fault.
Result<Value> eval_node(std::span<const Node> nodes, NodeId id, EvalContext& ctx);

// The nodes that eval_node computes for node id over a context that holds no value yet, in the order it
// computes them (id last), when the walk is plain: every node reached is an operation over operands of
// the same context (no instrument reference, nested cross-section, resample or registered operator)
// and the graph is small enough that the walk keeps every value. None otherwise.
std::optional<std::vector<NodeId>> straight_order(std::span<const Node> nodes, NodeId id);

// eval_node of the last node of `order` (from straight_order) over a context that holds no value yet:
// the nodes computed one after another, without walking the graph again; the same value or first error.
// The last node's value is returned, not kept in the context.
Result<Value> eval_in_order(std::span<const Node> nodes, std::span<const NodeId> order, EvalContext& ctx);

// A registered operator: its arguments in call order, then its evaluate. A fault escaping evaluate
// becomes Eval "operator '{}' panicked: {}"; out-of-memory is never swallowed.
Result<Value> eval_custom_call(std::span<const Node> nodes, const CustomCall& call, EvalContext& ctx);

// Operations of the cross-section and resample units over node `id`. The evaluator computes the child in
// the current context before it calls them (so their own eval_node of the child is a slot hit), except
// that of a cross-section read from the call's tables (cs_child_from_tables).
Result<Value> eval_cs_unary(std::span<const Node> nodes, NodeId id, EvalContext& ctx);
Result<Value> eval_cs_scale(std::span<const Node> nodes, NodeId id, EvalContext& ctx);
Result<Value> eval_tresample(std::span<const Node> nodes, const ResampleSpec& spec, EvalContext& ctx);

}  // namespace lirn
