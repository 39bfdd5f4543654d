#include "eval/row_wise.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "common/fault.h"
#include "common/unicode.h"
#include "data/factor_data.h"
#include "data/value.h"
#include "eval/element_ops.h"
#include "eval/elementwise.h"

namespace lirn {
namespace {

// Rows per block: a block of every slot a program keeps live stays in the first cache level.
constexpr std::size_t kBlock = 256;
// Slots a program may have for their table to stay on the stack.
constexpr std::size_t kStackSlots = 32;

// The operands of a node, and whether its operation is element-wise.
struct Operands {
  std::array<NodeId, 3> id{};
  std::size_t count = 0;
  bool element_wise = true;

  const NodeId* begin() const { return id.data(); }
  const NodeId* end() const { return id.data() + count; }
};

Operands operands_of(const Node& node) {
  if (is_unary_kind(node.kind())) return {{node.as<UnaryNode>().child}, 1};
  switch (node.kind()) {
    case NodeKind::Const:
    case NodeKind::BoolConst:
    case NodeKind::FieldRef: return {};
    case NodeKind::Binary: return {{node.as<BinaryNode>().left, node.as<BinaryNode>().right}, 2};
    case NodeKind::Compare: return {{node.as<CompareNode>().left, node.as<CompareNode>().right}, 2};
    case NodeKind::Logical: return {{node.as<LogicalNode>().left, node.as<LogicalNode>().right}, 2};
    case NodeKind::If: {
      const auto& p = node.as<IfNode>();
      return {{p.cond, p.then, p.otherwise}, 3};
    }
    default: return {{}, 0, false};
  }
}

// The nodes that node id reads, itself included; none when one of them is not element-wise.
std::optional<std::vector<bool>> reached_nodes(std::span<const Node> nodes, NodeId id) {
  if (id >= nodes.size()) return std::nullopt;
  std::vector<bool> reached(id + 1, false);
  reached[id] = true;
  // Operands precede their parents, so one backward sweep visits every reached node after its parents.
  for (NodeId k = id + 1; k-- > 0;) {
    if (!reached[k]) continue;
    const Operands operands = operands_of(nodes[k]);
    if (!operands.element_wise) return std::nullopt;
    for (const NodeId c : operands) {
      if (c >= k) return std::nullopt;
      reached[c] = true;
    }
  }
  return reached;
}

// The loops of the steps that the node evaluator's value functions do not share: their results do not
// depend on how the compiler orders their operands.
template <class F>
void map1(const double* __restrict a, double* __restrict out, std::size_t n, F f) {
  for (std::size_t i = 0; i < n; ++i) out[i] = f(a[i]);
}

// A truth-valued operation as a number: 1.0 or 0.0.
template <class F>
struct AsNumber {
  F f;
  double operator()(double a, double b) const { return f(a, b) ? 1.0 : 0.0; }
};

// One binary-like step over a block: operands two blocks, a block and a number, or a number and a block.
enum class Shape : std::uint8_t { Blocks, BlockNumber, NumberBlock };

template <class F>
void combine(Shape shape, const double* a, const double* b, double number, double* out, std::size_t n, F f) {
  switch (shape) {
    case Shape::Blocks: return element::combine_arrays(a, b, out, n, f);
    case Shape::BlockNumber: return element::combine_array_scalar(a, number, out, n, f);
    case Shape::NumberBlock: return element::combine_scalar_array(number, b, out, n, f);
  }
}

template <bool Single>
void binary_block(BinaryOp op, Shape shape, const double* a, const double* b, double number, double* out, std::size_t n) {
  using element::Arith;
  switch (op) {
    case BinaryOp::Add: return combine(shape, a, b, number, out, n, Arith<BinaryOp::Add, Single>{});
    case BinaryOp::Sub: return combine(shape, a, b, number, out, n, Arith<BinaryOp::Sub, Single>{});
    case BinaryOp::Mul: return combine(shape, a, b, number, out, n, Arith<BinaryOp::Mul, Single>{});
    case BinaryOp::Div: return combine(shape, a, b, number, out, n, Arith<BinaryOp::Div, Single>{});
    case BinaryOp::Power: return combine(shape, a, b, number, out, n, Arith<BinaryOp::Power, Single>{});
    case BinaryOp::Greater: return combine(shape, a, b, number, out, n, Arith<BinaryOp::Greater, Single>{});
    case BinaryOp::Less: return combine(shape, a, b, number, out, n, Arith<BinaryOp::Less, Single>{});
  }
  fault("unknown binary operation");
}

void compare_block(CompareOp op, Shape shape, const double* a, const double* b, double number, double* out, std::size_t n) {
  using element::Cmp;
  switch (op) {
    case CompareOp::Gt: return combine(shape, a, b, number, out, n, AsNumber<Cmp<CompareOp::Gt>>{});
    case CompareOp::Ge: return combine(shape, a, b, number, out, n, AsNumber<Cmp<CompareOp::Ge>>{});
    case CompareOp::Lt: return combine(shape, a, b, number, out, n, AsNumber<Cmp<CompareOp::Lt>>{});
    case CompareOp::Le: return combine(shape, a, b, number, out, n, AsNumber<Cmp<CompareOp::Le>>{});
    case CompareOp::Eq: return combine(shape, a, b, number, out, n, AsNumber<Cmp<CompareOp::Eq>>{});
    case CompareOp::Ne: return combine(shape, a, b, number, out, n, AsNumber<Cmp<CompareOp::Ne>>{});
  }
  fault("unknown comparison");
}

void logical_block(LogicalOp op, Shape shape, const double* a, const double* b, double number, double* out, std::size_t n) {
  using element::Logic;
  if (op == LogicalOp::And) return combine(shape, a, b, number, out, n, AsNumber<Logic<LogicalOp::And>>{});
  combine(shape, a, b, number, out, n, AsNumber<Logic<LogicalOp::Or>>{});
}

template <bool Single>
void unary_block(NodeKind kind, const double* a, double* out, std::size_t n) {
  using element::unary_fn;
  switch (kind) {
    case NodeKind::Negate: return map1(a, out, n, unary_fn<NodeKind::Negate, Single>);
    case NodeKind::Abs: return map1(a, out, n, unary_fn<NodeKind::Abs, Single>);
    case NodeKind::Log: return map1(a, out, n, unary_fn<NodeKind::Log, Single>);
    case NodeKind::Log1p: return map1(a, out, n, unary_fn<NodeKind::Log1p, Single>);
    case NodeKind::Exp: return map1(a, out, n, unary_fn<NodeKind::Exp, Single>);
    case NodeKind::Sqrt: return map1(a, out, n, unary_fn<NodeKind::Sqrt, Single>);
    case NodeKind::Sign: return map1(a, out, n, unary_fn<NodeKind::Sign, false>);
    default: fault("not a unary number function");
  }
}

// A node's value in a program: a number (a node that reads no field, computed once while compiling, as
// the evaluator computes it once per instrument) or a block in a slot.
struct Operand {
  bool number = false;
  double value = 0.0;
  std::uint32_t slot = 0;
};

// The number of a node whose operands are all numbers, by the evaluator's own functions.
double fold(const Node& node, std::span<const Operand> operand, bool single) {
  auto scalar = [&](NodeId id) { return Value::scalar(operand[id].value, 1); };
  auto number = [](Result<Value> v) {
    if (!v) fault("a constant operation failed: " + v.error().display());
    return v->scalar_value();
  };
  if (is_unary_kind(node.kind())) return unary_value(node.kind(), scalar(node.as<UnaryNode>().child), single).scalar_value();
  switch (node.kind()) {
    case NodeKind::Binary: {
      const auto& p = node.as<BinaryNode>();
      return number(binary_values(p.op, scalar(p.left), scalar(p.right), single));
    }
    case NodeKind::Compare: {
      const auto& p = node.as<CompareNode>();
      return number(compare_values(p.op, scalar(p.left), scalar(p.right)));
    }
    case NodeKind::Logical: {
      const auto& p = node.as<LogicalNode>();
      return number(logical_values(p.op, scalar(p.left), scalar(p.right)));
    }
    default: fault("no constant operation for this node");
  }
}

}  // namespace

bool reads_own_row_only(std::span<const Node> nodes, NodeId id) { return reached_nodes(nodes, id).has_value(); }

std::optional<RowProgram> RowProgram::compile(std::span<const Node> nodes, NodeId id, bool single_precision) {
  const auto reached = reached_nodes(nodes, id);
  if (!reached) return std::nullopt;
  RowProgram program;
  program.single_precision_ = single_precision;

  // Fields first: their slots are numbered before any other.
  std::vector<Operand> value(id + 1);
  CaseInsensitiveMap<std::uint32_t> field_slot;
  for (NodeId k = 0; k <= id; ++k) {
    if (!(*reached)[k] || nodes[k].kind() != NodeKind::FieldRef) continue;
    const std::string key = normalize_field_name(nodes[k].as<FieldRefNode>().name);
    auto [it, added] = field_slot.try_emplace(key, static_cast<std::uint32_t>(program.fields_.size()));
    if (added) program.fields_.push_back(key);
    value[k].slot = it->second;
  }

  // Then one step per node that is a block, in node order; a step's result takes a work slot that none of
  // its operands holds, and a work slot is free again after the last step that reads it. A number that If
  // reads is spread over a block of its own (If yields a block even when it reads only numbers).
  const auto fields = static_cast<std::uint32_t>(program.fields_.size());
  constexpr std::uint32_t kOutput = UINT32_MAX;
  std::vector<NodeId> last_read(id + 1, 0);
  for (NodeId k = 0; k <= id; ++k) {
    if ((*reached)[k]) {
      for (const NodeId c : operands_of(nodes[k])) last_read[c] = k;
    }
  }
  std::vector<bool> holds_work(id + 1, false);
  std::vector<std::uint32_t> free_slots;
  std::uint32_t work = 0;
  const auto take_slot = [&]() -> std::uint32_t {
    if (free_slots.empty()) return fields + work++;
    const std::uint32_t slot = free_slots.back();
    free_slots.pop_back();
    return slot;
  };
  std::vector<std::pair<std::uint32_t, double>> spread;  // (slot, number) filled once per run
  const auto block_of = [&](NodeId c) -> std::uint32_t {
    if (!value[c].number) return value[c].slot;
    const std::uint32_t slot = fields + work++;  // never freed: filled once per run
    spread.emplace_back(slot, value[c].value);
    return slot;
  };
  // A binary-like step over operands a and b, at most one of them a number.
  const auto pair_step = [&](Code code, std::uint8_t op, NodeId a, NodeId b) {
    Step step{code, op, static_cast<std::uint8_t>(Shape::Blocks), 0, value[a].slot, value[b].slot, 0, 0.0};
    if (value[a].number) step = {code, op, static_cast<std::uint8_t>(Shape::NumberBlock), 0, 0, value[b].slot, 0, value[a].value};
    if (value[b].number) step = {code, op, static_cast<std::uint8_t>(Shape::BlockNumber), 0, value[a].slot, 0, 0, value[b].value};
    return step;
  };
  for (NodeId k = 0; k <= id; ++k) {
    if (!(*reached)[k]) continue;
    const Node& node = nodes[k];
    const NodeKind kind = node.kind();
    if (kind == NodeKind::Const) {
      value[k] = {true, single_precision ? round_to_f32(node.as<ConstNode>().value) : node.as<ConstNode>().value, 0};
      continue;
    }
    if (kind == NodeKind::BoolConst) {
      value[k] = {true, truth_number(node.as<BoolConstNode>().value), 0};
      continue;
    }
    if (kind == NodeKind::FieldRef && !single_precision) continue;
    const Operands operands = operands_of(node);
    if (kind != NodeKind::FieldRef && kind != NodeKind::If &&
        std::all_of(operands.begin(), operands.end(), [&](NodeId c) { return value[c].number; })) {
      value[k] = {true, fold(node, value, single_precision), 0};
      continue;
    }
    Step step{};
    if (kind == NodeKind::FieldRef) {
      step = {Code::Round, 0, 0, 0, value[k].slot, 0, 0, 0.0};  // in single precision a field enters rounded
    } else if (kind == NodeKind::Not) {
      step = {Code::Not, 0, 0, 0, value[node.as<UnaryNode>().child].slot, 0, 0, 0.0};
    } else if (is_unary_kind(kind)) {
      step = {Code::Unary, static_cast<std::uint8_t>(kind), 0, 0, value[node.as<UnaryNode>().child].slot, 0, 0, 0.0};
    } else if (kind == NodeKind::Binary) {
      const auto& p = node.as<BinaryNode>();
      step = pair_step(Code::Binary, static_cast<std::uint8_t>(p.op), p.left, p.right);
    } else if (kind == NodeKind::Compare) {
      const auto& p = node.as<CompareNode>();
      step = pair_step(Code::Compare, static_cast<std::uint8_t>(p.op), p.left, p.right);
    } else if (kind == NodeKind::Logical) {
      const auto& p = node.as<LogicalNode>();
      step = pair_step(Code::Logical, static_cast<std::uint8_t>(p.op), p.left, p.right);
    } else {
      const auto& p = node.as<IfNode>();
      step = {Code::If, 0, 0, 0, block_of(p.cond), block_of(p.then), block_of(p.otherwise), 0.0};
    }
    step.out = k == id ? kOutput : take_slot();
    program.steps_.push_back(step);
    for (const NodeId c : operands) {
      if (holds_work[c] && last_read[c] == k) {
        free_slots.push_back(value[c].slot);
        holds_work[c] = false;  // freed once, however often the step reads it
      }
    }
    value[k] = {false, 0.0, step.out};
    holds_work[k] = k != id;
  }
  if (value[id].number) {
    program.steps_.push_back({Code::Fill, 0, 0, kOutput, 0, 0, 0, value[id].value});
  } else if (value[id].slot != kOutput) {  // a field read as it is
    program.steps_.push_back({Code::Copy, 0, 0, kOutput, value[id].slot, 0, 0, 0.0});
  }
  program.work_slots_ = work;
  for (Step& step : program.steps_)
    if (step.out == kOutput) step.out = fields + work;
  program.spread_ = std::move(spread);
  return program;
}

std::optional<std::size_t> RowProgram::field_as_is() const {
  if (steps_.size() == 1 && steps_.front().code == Code::Copy && steps_.front().a < fields_.size()) return steps_.front().a;
  return std::nullopt;
}

void RowProgram::run(std::span<const double* const> inputs, std::span<double> out, std::vector<double>& scratch) const {
  if (inputs.size() != fields_.size()) fault("a row program's inputs differ from its fields");
  const std::size_t fields = fields_.size();
  if (scratch.size() < work_slots_ * kBlock) scratch.resize(work_slots_ * kBlock);
  // The slots' blocks: on the stack for the usual few, else on the heap.
  const std::size_t slots = fields + work_slots_ + 1;
  std::array<double*, kStackSlots> few{};
  std::vector<double*> many(slots > kStackSlots ? slots : 0);
  double** slot = slots > kStackSlots ? many.data() : few.data();
  for (std::size_t w = 0; w < work_slots_; ++w) slot[fields + w] = scratch.data() + w * kBlock;
  for (const auto& [at, number] : spread_) std::fill_n(slot[at], kBlock, number);
  const std::size_t output = fields + work_slots_;
  for (std::size_t from = 0; from < out.size(); from += kBlock) {
    const std::size_t n = std::min(kBlock, out.size() - from);
    // Fields are only read: their slots point into the caller's inputs.
    for (std::size_t f = 0; f < fields; ++f) slot[f] = const_cast<double*>(inputs[f] + from);
    slot[output] = out.data() + from;
    run_block(slot, n);
  }
}

void RowProgram::run_block(double* const* slot, std::size_t n) const {
  const bool single = single_precision_;
  for (const Step& s : steps_) {
    double* out = slot[s.out];
    const auto shape = static_cast<Shape>(s.shape);
    switch (s.code) {
      case Code::Fill: std::fill_n(out, n, s.number); break;
      case Code::Copy: std::copy_n(slot[s.a], n, out); break;
      case Code::Round: map1(slot[s.a], out, n, round_to_f32); break;
      case Code::Unary:
        if (single) unary_block<true>(static_cast<NodeKind>(s.op), slot[s.a], out, n);
        else unary_block<false>(static_cast<NodeKind>(s.op), slot[s.a], out, n);
        break;
      case Code::Not: map1(slot[s.a], out, n, [](double x) { return truth(x) ? 0.0 : 1.0; }); break;
      case Code::Binary:
        if (single) binary_block<true>(static_cast<BinaryOp>(s.op), shape, slot[s.a], slot[s.b], s.number, out, n);
        else binary_block<false>(static_cast<BinaryOp>(s.op), shape, slot[s.a], slot[s.b], s.number, out, n);
        break;
      case Code::Compare: compare_block(static_cast<CompareOp>(s.op), shape, slot[s.a], slot[s.b], s.number, out, n); break;
      case Code::Logical: logical_block(static_cast<LogicalOp>(s.op), shape, slot[s.a], slot[s.b], s.number, out, n); break;
      case Code::If: {
        const double* __restrict cond = slot[s.a];
        const double* __restrict then = slot[s.b];
        const double* __restrict otherwise = slot[s.c];
        double* __restrict o = out;
        for (std::size_t i = 0; i < n; ++i) o[i] = truth(cond[i]) ? then[i] : otherwise[i];
        break;
      }
    }
  }
}

}  // namespace lirn
