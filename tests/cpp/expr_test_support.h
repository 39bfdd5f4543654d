// Shared helpers of the compiler tests: compiling a text and showing nodes as readable text.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/format.h"
#include "expr/compiler.h"
#include "expr/node.h"
#include "expr/operator.h"
#include "expr/registration.h"
#include "expr/registry.h"

namespace lirn::testing {

// An input text and what it should give.
struct TextCase {
  std::string text;
  std::string expected;
};

// A node as text: operands shown recursively, or as #id when `flat`.
//   Const 2 -> "2"; FieldRef close -> "$close"; Binary Add -> "Add(a, b)"; Mean -> "Mean(c, 5)";
//   Custom -> "name(args)"; TResample -> "TResample(c, 5Minute@Friday, 1)".
inline std::string show(const NodeGraph& g, NodeId id, bool flat = false) {
  const Node& n = g.at(id);
  auto sub = [&](NodeId c) { return flat ? "#" + std::to_string(c) : show(g, c, flat); };
  static constexpr std::string_view kBinary[] = {"Add", "Sub", "Mul", "Div", "Power", "Greater", "Less"};
  static constexpr std::string_view kCompare[] = {"Gt", "Ge", "Lt", "Le", "Eq", "Ne"};
  static constexpr std::string_view kLogical[] = {"And", "Or"};
  static constexpr std::string_view kCs[] = {"CSRank", "CSMean", "CSStd", "CSSkew", "CSKurt", "CSMedian", "CSZscore"};
  static constexpr std::string_view kUnits[] = {"Minute", "Hour", "Day", "Week", "Month", "Quarter", "Year"};
  static constexpr std::string_view kDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
  const std::string kind(node_kind_name(n.kind()));
  switch (n.kind()) {
    case NodeKind::Const: return format_real(n.as<ConstNode>().value);
    case NodeKind::BoolConst: return n.as<BoolConstNode>().value ? "true" : "false";
    case NodeKind::FieldRef: return "$" + n.as<FieldRefNode>().name;
    case NodeKind::Binary: {
      const auto& b = n.as<BinaryNode>();
      return fmt("{}({}, {})", kBinary[static_cast<int>(b.op)], sub(b.left), sub(b.right));
    }
    case NodeKind::Compare: {
      const auto& b = n.as<CompareNode>();
      return fmt("{}({}, {})", kCompare[static_cast<int>(b.op)], sub(b.left), sub(b.right));
    }
    case NodeKind::Logical: {
      const auto& b = n.as<LogicalNode>();
      return fmt("{}({}, {})", kLogical[static_cast<int>(b.op)], sub(b.left), sub(b.right));
    }
    case NodeKind::If: {
      const auto& f = n.as<IfNode>();
      return fmt("If({}, {}, {})", sub(f.cond), sub(f.then), sub(f.otherwise));
    }
    case NodeKind::Ref:
    case NodeKind::Delta: {
      const auto& s = n.as<ShiftNode>();
      return fmt("{}({}, {})", kind, sub(s.child), s.n);
    }
    case NodeKind::Quantile: {
      const auto& q = n.as<QuantileNode>();
      return fmt("Quantile({}, {}, {})", sub(q.child), q.window, q.q);
    }
    case NodeKind::EMA: {
      const auto& e = n.as<EmaNode>();
      return fmt("EMA({}, {})", sub(e.child), e.span);
    }
    case NodeKind::Corr:
    case NodeKind::Cov: {
      const auto& p = n.as<PairNode>();
      return fmt("{}({}, {}, {})", kind, sub(p.left), sub(p.right), p.window);
    }
    case NodeKind::CsUnary: {
      const auto& c = n.as<CsUnaryNode>();
      return fmt("{}({})", kCs[static_cast<int>(c.op)], sub(c.child));
    }
    case NodeKind::CsScale: {
      const auto& c = n.as<CsScaleNode>();
      return fmt("CSScale({}, {})", sub(c.child), c.target ? format_real(*c.target) : std::string("none"));
    }
    case NodeKind::TResample: {
      const ResampleSpec& r = n.resample();
      std::string freq = fmt("{}{}", r.frequency.step, kUnits[static_cast<int>(r.frequency.unit)]);
      if (r.frequency.anchor) freq += fmt("@{}", kDays[static_cast<int>(*r.frequency.anchor)]);
      return fmt("TResample({}, {}, {})", sub(r.child), freq, static_cast<int>(r.agg));
    }
    case NodeKind::ChangeInstrument:
      return fmt("ChangeInstrument('{}', {})", n.instrument_ref().symbol, sub(n.instrument_ref().child));
    case NodeKind::Mask:
      return fmt("Mask({}, '{}')", sub(n.instrument_ref().child), n.instrument_ref().symbol);
    case NodeKind::Rolling: {
      const auto& r = n.as<RollingNode>();
      return fmt("Rolling({}, {}, {})", static_cast<int>(r.func), sub(r.child), r.window);
    }
    case NodeKind::Custom: {
      const CustomCall& c = n.custom_call();
      std::string out = c.name + "(";
      for (std::size_t i = 0; i < c.args.size(); ++i) out += (i ? ", " : "") + sub(c.args[i]);
      return out + ")";
    }
    default:
      if (n.kind() >= NodeKind::Mean && n.kind() <= NodeKind::WMA) {
        const auto& w = n.as<WindowNode>();
        return fmt("{}({}, {})", kind, sub(w.child), w.window);
      }
      return fmt("{}({})", kind, sub(n.as<UnaryNode>().child));
  }
}

// Every node of the vector, flat, joined by " | ".
inline std::string show_all(const NodeGraph& g) {
  std::string out;
  for (NodeId id = 0; id < g.size(); ++id) out += (id ? " | " : "") + show(g, id, true);
  return out;
}

// The compiled root as text, or the error's display text.
inline std::string compile_shown(std::string_view text, const OperatorRegistry* registry = nullptr,
                                 const AliasDefinitions* aliases = nullptr) {
  auto c = compile_expression(text, registry, aliases);
  if (!c) return c.error().display();
  return show(c->nodes, c->root);
}

// A registered operator that keeps no state and returns its first argument.
class PassThroughOp : public Operator {
public:
  Result<Value> evaluate(const OperatorContext&, std::span<const Value> args) const override {
    return args.empty() ? Value() : args[0];
  }
};

// A registered operator that reads the field named by its first (string) argument by itself.
class FieldReaderOp : public PassThroughOp {
public:
  explicit FieldReaderOp(std::string field) : field_(std::move(field)) {}
  void required_fields(std::unordered_set<std::string>& fields) const override { fields.insert(field_); }

private:
  std::string field_;
};

// A registered operator that needs 3 rows of history beyond its arguments.
class Lag3Op : public PassThroughOp {
public:
  WindowRequirement window_requirement(std::span<const WindowRequirement> args) const override {
    WindowRequirement r = max_requirement(args);
    r.look_back += 3;
    return r;
  }
};

// The last call a capturing factory received on this thread (compiles on several threads at once
// would otherwise write one object together).
inline OperatorCall& last_call() {
  thread_local OperatorCall call;
  return call;
}

inline Result<std::unique_ptr<Operator>> make_pass_through(const OperatorCall& call) {
  last_call() = call;
  return std::make_unique<PassThroughOp>();
}

inline Result<std::unique_ptr<Operator>> make_lag3(const OperatorCall&) { return std::make_unique<Lag3Op>(); }

// Takes the first argument, which must be a string literal.
inline Result<std::unique_ptr<Operator>> make_field_reader(const OperatorCall& call) {
  if (call.args.empty()) return fail(FactorError::argument(call.name, fmt("missing argument at position {}", 0)));
  if (!call.args[0].is_string) {
    return fail(FactorError::argument(call.name, fmt("argument at position {} is not a string", 0)));
  }
  return std::make_unique<FieldReaderOp>(*call.args[0].text);
}

// A registry over a private list (the process-wide list is left alone) holding MyOp, Pkg.FieldOp and Lag3.
inline const OperatorRegistry& test_registry() {
  static const OperatorRegistry registry = [] {
    static const OperatorRegistration regs[] = {
        {"MyOp", make_pass_through, "ts", "transform", "MyOp($x, ...): 测试"},
        {"Pkg.FieldOp", make_field_reader, "cs", "cross_section", "FieldOp('field'): 测试"},
        {"Lag3", make_lag3, "ts", "transform", "Lag3($x): 测试"},
    };
    static RegistrationNode nodes[3];
    static std::atomic<RegistrationNode*> list{nullptr};
    for (int i = 0; i < 3; ++i) {
      nodes[i].registration = &regs[i];
      submit_registration(nodes[i], list);
    }
    return OperatorRegistry::from_list(list.load());
  }();
  return registry;
}

}  // namespace lirn::testing
