#include "eval/evaluator.h"

#include <bit>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/dates.h"
#include "common/fault.h"
#include "common/format.h"
#include "eval/cross_section.h"
#include "eval/elementwise.h"
#include "eval/time_series_ops.h"
#include "expr/operator.h"

namespace lirn {

NodeSlots::NodeSlots(std::size_t node_count)
    : pages_(node_count > kInline ? ((node_count - kInline) >> kPageBits) + 1 : 0), size_(node_count) {}

NodeSlots::~NodeSlots() {
  for (std::uint32_t filled = filled_; filled != 0; filled &= filled - 1)
    std::destroy_at(&inline_[static_cast<std::size_t>(std::countr_zero(filled))].value);
}

std::optional<Value>* NodeSlots::paged_slot(NodeId id) const {
  const std::size_t k = id - kInline;
  const auto& page = pages_[k >> kPageBits];
  return page ? &(*page)[k & ((std::size_t{1} << kPageBits) - 1)] : nullptr;
}

const Value* NodeSlots::find(NodeId id) const {
  if (id >= size_) index_fault(size_, id);
  if (id < kInline) return (filled_ >> id & 1) != 0 ? &inline_[id].value : nullptr;
  const auto* slot = paged_slot(id);
  return slot != nullptr && *slot ? &**slot : nullptr;
}

void NodeSlots::erase(NodeId id) {
  if (id >= size_) index_fault(size_, id);
  if (id < kInline) {
    if ((filled_ >> id & 1) != 0) std::destroy_at(&inline_[id].value);
    filled_ &= ~(std::uint32_t{1} << id);
  } else if (auto* slot = paged_slot(id)) {
    slot->reset();
  }
}

void NodeSlots::store(NodeId id, Value&& value) {
  if (id >= size_) index_fault(size_, id);
  if (id < kInline) {
    if ((filled_ >> id & 1) != 0) {
      inline_[id].value = std::move(value);
    } else {
      std::construct_at(&inline_[id].value, std::move(value));
      filled_ |= std::uint32_t{1} << id;
    }
    return;
  }
  auto& page = pages_[(id - kInline) >> kPageBits];
  if (!page) page = std::make_unique<Page>();
  *paged_slot(id) = std::move(value);
}

namespace {

const Node& node_at(std::span<const Node> nodes, NodeId id) {
  if (id >= nodes.size()) index_fault(nodes.size(), id);
  return nodes[id];
}

// Returned by operand() past the last operand. A plain id rather than an optional: the walk asks for
// operands several times per node, and an optional built in memory and read back in a register stalls
// on every call.
constexpr NodeId kNoOperand = ~NodeId{0};

// The k-th operand of the node's operation, in evaluation order; kNoOperand past the last.
// ChangeInstrument and Mask evaluate their child in another context, so they have none here.
NodeId plain_operand(const Node& node, std::size_t k) {
  auto pick = [k](std::initializer_list<NodeId> ids) -> NodeId { return k < ids.size() ? ids.begin()[k] : kNoOperand; };
  if (is_unary_kind(node.kind())) return pick({node.as<UnaryNode>().child});
  switch (node.kind()) {
    case NodeKind::Const:
    case NodeKind::BoolConst:
    case NodeKind::FieldRef:
    case NodeKind::ChangeInstrument:
    case NodeKind::Mask: return kNoOperand;
    case NodeKind::Binary: { const auto& p = node.as<BinaryNode>(); return pick({p.left, p.right}); }
    case NodeKind::Compare: { const auto& p = node.as<CompareNode>(); return pick({p.left, p.right}); }
    case NodeKind::Logical: { const auto& p = node.as<LogicalNode>(); return pick({p.left, p.right}); }
    case NodeKind::If: { const auto& p = node.as<IfNode>(); return pick({p.cond, p.then, p.otherwise}); }
    case NodeKind::Ref:
    case NodeKind::Delta: return pick({node.as<ShiftNode>().child});
    case NodeKind::Quantile: return pick({node.as<QuantileNode>().child});
    case NodeKind::EMA: return pick({node.as<EmaNode>().child});
    case NodeKind::Corr:
    case NodeKind::Cov: { const auto& p = node.as<PairNode>(); return pick({p.left, p.right}); }
    case NodeKind::CsUnary: return pick({node.as<CsUnaryNode>().child});
    case NodeKind::CsScale: return pick({node.as<CsScaleNode>().child});
    case NodeKind::TResample: return pick({node.resample().child});
    case NodeKind::Rolling: return pick({node.as<RollingNode>().child});
    case NodeKind::Custom: {
      const auto& args = node.custom_call().args;
      return k < args.size() ? args[k] : kNoOperand;
    }
    default:  // Mean .. WMA
      return pick({node.as<WindowNode>().child});
  }
}

// The k-th operand that the node's operation evaluates in the context ctx: as plain_operand, except that
// a nested cross-section reads its child from the call's tables when the context's instrument is one of
// the workspace's.
NodeId operand(const Node& node, std::size_t k, EvalContext& ctx) {
  if ((node.kind() == NodeKind::CsUnary || node.kind() == NodeKind::CsScale) && cs_child_from_tables(ctx))
    return kNoOperand;
  return plain_operand(node, k);
}

// The value of an operand that the evaluation has already computed in this context.
const Value& computed(const EvalContext& ctx, NodeId id) {
  const Value* v = ctx.cache.find(id);
  if (v == nullptr) fault(fmt("operand node {} was not computed before its parent", id));
  return *v;
}

Result<Value> field_value(const FieldRefNode& field, const EvalContext& ctx) {
  // One lookup per thread: a worker evaluates instrument after instrument of one panel.
  thread_local FieldLookup lookup;
  auto column = lookup.get(*ctx.data, field.name);
  if (!column) return fail(column.error());
  if (!ctx.single_precision) return Value::borrow(*column);  // the panel outlives the evaluation
  std::vector<double> out(column->size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = round_to_f32((*column)[i]);
  return Value::from_vec(std::move(out));
}

// The operation of a node whose operands are all computed in ctx (every kind but the instrument refs).
Result<Value> compute(std::span<const Node> nodes, NodeId id, EvalContext& ctx) {
  const Node& node = nodes[id];
  const std::size_t rows = ctx.data->rows();
  const bool single = ctx.single_precision;
  const NumberSink sink = ctx.sink_for(id);
  auto op = [&](NodeId operand_id) -> const Value& { return computed(ctx, operand_id); };
  if (is_unary_kind(node.kind())) return unary_value(node.kind(), op(node.as<UnaryNode>().child), single, sink);
  switch (node.kind()) {
    case NodeKind::Const: {
      const double v = node.as<ConstNode>().value;
      return Value::scalar(single ? round_to_f32(v) : v, rows);
    }
    case NodeKind::BoolConst: return Value::bool_scalar(node.as<BoolConstNode>().value, rows);
    case NodeKind::FieldRef: return field_value(node.as<FieldRefNode>(), ctx);
    case NodeKind::Binary: {
      const auto& p = node.as<BinaryNode>();
      return binary_values(p.op, op(p.left), op(p.right), single, sink);
    }
    case NodeKind::Compare: {
      const auto& p = node.as<CompareNode>();
      return compare_values(p.op, op(p.left), op(p.right));
    }
    case NodeKind::Logical: {
      const auto& p = node.as<LogicalNode>();
      return logical_values(p.op, op(p.left), op(p.right));
    }
    case NodeKind::If: {
      const auto& p = node.as<IfNode>();
      return if_values(op(p.cond), op(p.then), op(p.otherwise), sink);
    }
    case NodeKind::CsUnary: return eval_cs_unary(nodes, id, ctx);
    case NodeKind::CsScale: return eval_cs_scale(nodes, id, ctx);
    case NodeKind::TResample: return eval_tresample(nodes, node.resample(), ctx);
    case NodeKind::Custom: return eval_custom_call(nodes, node.custom_call(), ctx);
    case NodeKind::ChangeInstrument:
    case NodeKind::Mask: fault("instrument references are evaluated by the walk itself");
    default: {  // the operations along the rows: Ref, Delta, Mean .. WMA, EMA, Corr, Cov, Rolling
      const auto kernel = SeriesKernel::of(node);
      if (!kernel) fault(fmt("node kind {} has no operation", node_kind_name(node.kind())));
      const Value& x = op(kernel->operand(0));
      return kernel->value(x, kernel->operands() == 2 ? &op(kernel->operand(1)) : nullptr, sink);
    }
  }
}

// ChangeInstrument and Mask: the other instrument's fresh context, or the error that prevents it.
Result<std::unique_ptr<EvalContext>> open_instrument(std::size_t node_count, const Node& node, const EvalContext& ctx) {
  const bool mask = node.kind() == NodeKind::Mask;
  if (ctx.workspace == nullptr) {
    return fail(FactorError::eval(mask ? "no workspace for Mask" : "no workspace for ChangeInstrument"));
  }
  auto other = find_instrument(*ctx.workspace, node.instrument_ref().symbol);
  if (!other) return fail(other.error());
  return std::make_unique<EvalContext>(**other, ctx.workspace, node_count, ctx.single_precision);
}

// Mask: the other instrument's value at the rows of the current instrument with the same date-time
// (the last such row when a date-time repeats), NaN where it has none.
Result<Value> align_by_date(const Value& child, const FactorData& other, const FactorData& current) {
  const auto other_dates = other.dates();
  std::unordered_map<DateTime, std::size_t, DateTimeHash> row_of;
  row_of.reserve(other_dates.size());
  for (std::size_t r = 0; r < other_dates.size(); ++r) row_of.insert_or_assign(other_dates[r], r);
  const auto dates = current.dates();
  std::vector<double> out(dates.size(), std::numeric_limits<double>::quiet_NaN());
  for (std::size_t i = 0; i < dates.size(); ++i) {
    const auto it = row_of.find(dates[i]);
    if (it == row_of.end()) continue;
    auto v = child.get_f64(it->second);
    if (!v) return fail(v.error());
    out[i] = *v;
  }
  return Value::from_vec(std::move(out));
}

// ChangeInstrument and Mask, once the other instrument's context holds the child's value: that value,
// by date for a Mask over another instrument.
Result<Value> referenced_value(const Node& node, const EvalContext& other, const EvalContext& here) {
  const Value& value = *other.cache.find(node.instrument_ref().child);
  if (node.kind() == NodeKind::ChangeInstrument || other.data == here.data) return value;
  return align_by_date(value, *other.data, *here.data);
}

// How many operand edges of the nodes that the walk from id will compute point at each node: the walk
// computes the nodes it reaches that are not in the context yet. A node that a later walk of the
// context reads (WalkPlan) gets one use more, so it outlives this walk. The counters live in a buffer of
// the calling thread (one per walk running on it) and are zero outside the nodes reached, so a walk
// costs what it reaches, not the size of the graph.
class UseCounts {
public:
  UseCounts(std::span<const Node> nodes, NodeId id, EvalContext& ctx) {
    auto& spare = spare_buffers();
    if (!spare.empty()) {
      counts_ = std::move(spare.back());
      spare.pop_back();
    }
    if (counts_.size() < nodes.size()) counts_.resize(nodes.size(), 0);
    const WalkPlan* plan = ctx.walks.get();
    counts_[id] = 1;  // the requested node itself is never released
    reached_.push_back(id);
    for (std::size_t next = 0; next < reached_.size(); ++next) {
      const NodeId at = reached_[next];
      if (at != id && (ctx.cache.find(at) != nullptr || (plan && plan->failures.contains(at)))) continue;
      for (std::size_t j = 0;; ++j) {
        const NodeId c = operand(nodes[at], j, ctx);
        if (c == kNoOperand) break;
        if (checked_at(counts_, c)++ > 0) continue;
        reached_.push_back(c);
        if (plan && plan->last_read[c] > plan->current) ++counts_[c];  // kept for a later walk
      }
    }
  }
  ~UseCounts() {
    for (const NodeId id : reached_) counts_[id] = 0;
    spare_buffers().push_back(std::move(counts_));
  }
  UseCounts(const UseCounts&) = delete;
  UseCounts& operator=(const UseCounts&) = delete;

  // One parent of id is done with it; true when it was the last.
  bool release(NodeId id) { return --counts_[id] == 0; }

private:
  static std::vector<std::vector<std::uint32_t>>& spare_buffers() {
    thread_local std::vector<std::vector<std::uint32_t>> spare;
    return spare;
  }

  std::vector<std::uint32_t> counts_;
  std::vector<NodeId> reached_;
};

// The smallest requested node id (the walk reaches ids up to it) from which values are released as
// soon as their last parent is done.
constexpr NodeId kReleaseFrom = 16;

struct Frame {
  NodeId id;
  std::size_t next = 0;                // operands requested so far
  EvalContext* ctx;
  std::unique_ptr<EvalContext> other;  // ChangeInstrument, Mask: the referenced instrument's context
};

// Marks a context as walked over for the life of the flag (see EvalContext::walking).
class WalkFlag {
public:
  explicit WalkFlag(EvalContext& ctx) : ctx_(ctx), was_(ctx.walking) { ctx.walking = true; }
  ~WalkFlag() { ctx_.walking = was_; }
  WalkFlag(const WalkFlag&) = delete;
  WalkFlag& operator=(const WalkFlag&) = delete;

private:
  EvalContext& ctx_;
  bool was_;
};

// Each thread keeps its walks' stacks and reuses them, so that evaluating a small graph for one
// instrument after another allocates none; a walk started inside another (a nested cross-section
// evaluating its child for another instrument) takes the next one.
struct ThreadWalks {
  std::vector<std::unique_ptr<std::vector<Frame>>> stacks;
  std::size_t depth = 0;  // walks under way on the thread
};
thread_local ThreadWalks t_walks;

class StackLease {
public:
  StackLease() : walks_(t_walks) {
    if (walks_.depth == walks_.stacks.size()) walks_.stacks.push_back(std::make_unique<std::vector<Frame>>());
    stack_ = walks_.stacks[walks_.depth++].get();
  }
  ~StackLease() {
    stack_->clear();  // releases the contexts of instrument references left by a failure
    --walks_.depth;
  }
  StackLease(const StackLease&) = delete;
  StackLease& operator=(const StackLease&) = delete;
  std::vector<Frame>& operator*() const { return *stack_; }

private:
  ThreadWalks& walks_;
  std::vector<Frame>* stack_;
};

}  // namespace

Result<Value> eval_node(std::span<const Node> nodes, NodeId id, EvalContext& ctx) {
  node_at(nodes, id);
  if (const Value* v = ctx.cache.find(id)) return *v;
  WalkPlan* plan = ctx.walks.get();
  if (plan) {
    if (const auto known = plan->failures.find(id); known != plan->failures.end()) return fail(known->second);
  }
  // Only the outermost walk over a context releases values it no longer needs, and only over a graph
  // large enough for that to matter: a walk that reaches a few nodes keeps their values until the
  // context goes, without counting their uses.
  const bool release = !ctx.walking && id >= kReleaseFrom;
  std::optional<UseCounts> uses;
  if (release) uses.emplace(nodes, id, ctx);
  const WalkFlag flag(ctx);
  const StackLease lease;
  std::vector<Frame>& stack = *lease;
  stack.push_back(Frame{id, 0, &ctx, nullptr});
  // The walk ends at the first error; a context that serves later walks remembers it for every node of
  // its own that it failed.
  const auto failed = [&](const FactorError& error) -> Result<Value> {
    if (plan) {
      for (const Frame& frame : stack) {
        if (frame.ctx == &ctx) plan->failures.try_emplace(frame.id, error);
      }
    }
    return fail(error);
  };
  while (!stack.empty()) {
    Frame& f = stack.back();
    const Node& node = node_at(nodes, f.id);
    EvalContext& here = *f.ctx;
    if (plan && &here == &ctx && f.next == 0) {
      if (const auto known = plan->failures.find(f.id); known != plan->failures.end()) return failed(known->second);
    }
    const bool instrument_ref = node.kind() == NodeKind::ChangeInstrument || node.kind() == NodeKind::Mask;
    if (instrument_ref) {
      if (f.next == 0) {
        const NodeId child = node.instrument_ref().child;
        auto other = open_instrument(nodes.size(), node, here);
        if (!other) return failed(other.error());
        f.other = std::move(*other);
        f.next = 1;
        node_at(nodes, child);
        if (f.other->cache.find(child) == nullptr) {
          EvalContext* sub = f.other.get();
          stack.push_back(Frame{child, 0, sub, nullptr});  // f is invalid from here on
          continue;
        }
      }
    } else {
      bool pushed = false;
      for (NodeId next; (next = operand(node, f.next, here)) != kNoOperand;) {
        ++f.next;
        node_at(nodes, next);
        if (here.cache.find(next) == nullptr) {
          stack.push_back(Frame{next, 0, &here, nullptr});  // f is invalid from here on
          pushed = true;
          break;
        }
      }
      if (pushed) continue;
    }
    Result<Value> result = instrument_ref ? referenced_value(node, *f.other, here) : compute(nodes, f.id, here);
    if (!result) return failed(result.error());
    here.cache.store(f.id, std::move(*result));
    stack.pop_back();
    if (release && &here == &ctx) {
      // An operand whose last parent in this walk is done is not read again: release its value early,
      // so a long chain keeps only the values still waiting for a parent.
      for (std::size_t j = 0;; ++j) {
        const NodeId c = operand(node, j, ctx);
        if (c == kNoOperand) break;
        if (uses->release(c)) ctx.cache.erase(c);
      }
    }
  }
  return *ctx.cache.find(id);
}

std::optional<std::vector<NodeId>> straight_order(std::span<const Node> nodes, NodeId id) {
  if (id >= kReleaseFrom) return std::nullopt;
  node_at(nodes, id);
  // The walk of eval_node over a context that holds no value yet, recording instead of computing.
  std::vector<NodeId> order;
  std::vector<bool> done(nodes.size());
  std::vector<std::pair<NodeId, std::size_t>> stack{{id, 0}};
  while (!stack.empty()) {
    auto& [at, next] = stack.back();
    const Node& node = nodes[at];
    switch (node.kind()) {
      case NodeKind::CsUnary:
      case NodeKind::CsScale:
      case NodeKind::TResample:
      case NodeKind::Custom:
      case NodeKind::ChangeInstrument:
      case NodeKind::Mask: return std::nullopt;
      default: break;
    }
    bool pushed = false;
    for (NodeId c; (c = plain_operand(node, next)) != kNoOperand;) {
      ++next;
      node_at(nodes, c);
      if (!done[c]) {
        stack.emplace_back(c, 0);  // `at` and `next` are invalid from here on
        pushed = true;
        break;
      }
    }
    if (pushed) continue;
    done[at] = true;
    order.push_back(at);
    stack.pop_back();
  }
  return order;
}

Result<Value> eval_in_order(std::span<const Node> nodes, std::span<const NodeId> order, EvalContext& ctx) {
  if (order.empty()) fault("an empty evaluation order");
  const WalkFlag flag(ctx);
  for (const NodeId id : order.first(order.size() - 1)) {
    node_at(nodes, id);
    Result<Value> result = compute(nodes, id, ctx);
    if (!result) return fail(std::move(result.error()));
    ctx.cache.store(id, std::move(*result));
  }
  // The last node's value goes straight to the caller: no parent reads it from its slot. (Copying it
  // back out of the slot just written would also wait, at every instrument, for every store before it,
  // such as the rows the operation just wrote, to reach the cache.)
  node_at(nodes, order.back());
  return compute(nodes, order.back(), ctx);
}

Result<Value> eval_custom_call(std::span<const Node> nodes, const CustomCall& call, EvalContext& ctx) {
  std::vector<Value> args;
  args.reserve(call.args.size());
  for (const NodeId arg : call.args) {
    auto v = eval_node(nodes, arg, ctx);
    if (!v) return fail(v.error());
    args.push_back(std::move(*v));
  }
  const OperatorContext op_ctx{*ctx.data, ctx.workspace, ctx.single_precision};
  auto panicked = [&](const std::string& what) {
    return fail(FactorError::eval(fmt("operator '{}' panicked: {}", call.name, what)));
  };
  try {
    return call.op->evaluate(op_ctx, args);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return panicked(e.what());
  } catch (const std::string& s) {
    return panicked(s);
  } catch (const char* s) {
    return panicked(s != nullptr ? std::string(s) : std::string("<non-string panic payload>"));
  } catch (...) {
    return panicked("<non-string panic payload>");
  }
}

}  // namespace lirn
