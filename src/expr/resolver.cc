/*
 * Turns a call's name and raw arguments into one appended node. resolve_call reduces the name to
 * its key, tries the built-in table first, and asks the registry for a factory only when the key
 * is not built in. For a built-in, the row's letters check each argument in order through Checker,
 * producing Arg values that build passes to the Node constructor of the row's family. A registered
 * operator gets an OperatorCall describing every argument and becomes a custom node holding the
 * created operator.
 */
#include "expr/resolver.h"

#include <array>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <vector>

#include "common/fault.h"
#include "common/format.h"
#include "common/saturate.h"
#include "common/unicode.h"
#include "data/frequency.h"

namespace lirn {

namespace {

// How a built-in operator reads one argument:
// E expression, S string literal, C numeric constant, W window, I shift, P span, Q quantile level.
enum class ArgKind : char { E = 'E', S = 'S', C = 'C', W = 'W', I = 'I', P = 'P', Q = 'Q' };

// Chooses the Node constructor in build and, for Window, the extra window-length checks.
enum class Family : std::uint8_t {
  Compare, Binary, Logical, Unary, If, Shift, Window, Quantile, Ema, Pair, CsUnary, CsScale,
  Feature, Rolling, TResample, ChangeInstrument, Mask,
};

// One row per built-in key; `key` is the lower-cased form resolve_call looks up, and build casts
// `code` back to the enum its family uses.
struct Builtin {
  std::string_view key;
  std::string_view kinds;  // one ArgKind letter per argument
  Family family;
  std::uint8_t code;       // the op code or NodeKind the family needs
};

template <class E>
constexpr std::uint8_t code(E e) { return static_cast<std::uint8_t>(e); }

// The array length must equal the row count, 61 here. csscale's second letter applies only when
// two arguments are given, and feature and pfeature build the same field reference.
constexpr std::array<Builtin, 61> kBuiltins{{
    {"gt", "EE", Family::Compare, code(CompareOp::Gt)},
    {"ge", "EE", Family::Compare, code(CompareOp::Ge)},
    {"lt", "EE", Family::Compare, code(CompareOp::Lt)},
    {"le", "EE", Family::Compare, code(CompareOp::Le)},
    {"eq", "EE", Family::Compare, code(CompareOp::Eq)},
    {"ne", "EE", Family::Compare, code(CompareOp::Ne)},
    {"add", "EE", Family::Binary, code(BinaryOp::Add)},
    {"sub", "EE", Family::Binary, code(BinaryOp::Sub)},
    {"mul", "EE", Family::Binary, code(BinaryOp::Mul)},
    {"div", "EE", Family::Binary, code(BinaryOp::Div)},
    {"power", "EE", Family::Binary, code(BinaryOp::Power)},
    {"greater", "EE", Family::Binary, code(BinaryOp::Greater)},
    {"less", "EE", Family::Binary, code(BinaryOp::Less)},
    {"and", "EE", Family::Logical, code(LogicalOp::And)},
    {"or", "EE", Family::Logical, code(LogicalOp::Or)},
    {"not", "E", Family::Unary, code(NodeKind::Not)},
    {"abs", "E", Family::Unary, code(NodeKind::Abs)},
    {"log", "E", Family::Unary, code(NodeKind::Log)},
    {"log1p", "E", Family::Unary, code(NodeKind::Log1p)},
    {"exp", "E", Family::Unary, code(NodeKind::Exp)},
    {"sqrt", "E", Family::Unary, code(NodeKind::Sqrt)},
    {"sign", "E", Family::Unary, code(NodeKind::Sign)},
    {"if", "EEE", Family::If, 0},
    {"ref", "EI", Family::Shift, code(NodeKind::Ref)},
    {"delta", "EI", Family::Shift, code(NodeKind::Delta)},
    {"mean", "EW", Family::Window, code(NodeKind::Mean)},
    {"sum", "EW", Family::Window, code(NodeKind::Sum)},
    {"std", "EW", Family::Window, code(NodeKind::Std)},
    {"var", "EW", Family::Window, code(NodeKind::Var)},
    {"max", "EW", Family::Window, code(NodeKind::Max)},
    {"min", "EW", Family::Window, code(NodeKind::Min)},
    {"count", "EW", Family::Window, code(NodeKind::Count)},
    {"rank", "EW", Family::Window, code(NodeKind::Rank)},
    {"med", "EW", Family::Window, code(NodeKind::Med)},
    {"mad", "EW", Family::Window, code(NodeKind::Mad)},
    {"idxmax", "EW", Family::Window, code(NodeKind::IdxMax)},
    {"idxmin", "EW", Family::Window, code(NodeKind::IdxMin)},
    {"slope", "EW", Family::Window, code(NodeKind::Slope)},
    {"rsquare", "EW", Family::Window, code(NodeKind::Rsquare)},
    {"resi", "EW", Family::Window, code(NodeKind::Resi)},
    {"wma", "EW", Family::Window, code(NodeKind::WMA)},
    {"skew", "EW", Family::Window, code(NodeKind::Skew)},
    {"kurt", "EW", Family::Window, code(NodeKind::Kurt)},
    {"quantile", "EWQ", Family::Quantile, 0},
    {"ema", "EP", Family::Ema, 0},
    {"corr", "EEW", Family::Pair, code(NodeKind::Corr)},
    {"cov", "EEW", Family::Pair, code(NodeKind::Cov)},
    {"csrank", "E", Family::CsUnary, code(CsOp::CSRank)},
    {"csmean", "E", Family::CsUnary, code(CsOp::CSMean)},
    {"csstd", "E", Family::CsUnary, code(CsOp::CSStd)},
    {"csskew", "E", Family::CsUnary, code(CsOp::CSSkew)},
    {"cskurt", "E", Family::CsUnary, code(CsOp::CSKurt)},
    {"csmedian", "E", Family::CsUnary, code(CsOp::CSMedian)},
    {"cszscore", "E", Family::CsUnary, code(CsOp::CSZscore)},
    {"csscale", "EC", Family::CsScale, 0},
    {"feature", "S", Family::Feature, 0},
    {"pfeature", "S", Family::Feature, 0},
    {"rolling", "ECS", Family::Rolling, 0},
    {"tresample", "ESS", Family::TResample, 0},
    {"changeinstrument", "SE", Family::ChangeInstrument, 0},
    {"mask", "ES", Family::Mask, 0},
}};

// Built on the first call and kept for the process; its string_view keys point at the table's
// literals and its values into kBuiltins, both of static storage.
const Builtin* find_builtin(std::string_view key) {
  static const auto* index = [] {
    auto* m = new std::unordered_map<std::string_view, const Builtin*>();
    for (const Builtin& b : kBuiltins) m->emplace(b.key, &b);
    return m;
  }();
  auto it = index->find(key);
  return it == index->end() ? nullptr : it->second;
}

// One argument after its check.
struct Arg {
  // check sets node for every kind but S, text only for S, value for C, W, I, P and Q, and integer
  // only for W and I; the rest stay zero.
  NodeId node = 0;
  std::string_view text;
  double value = 0.0;
  std::int32_t integer = 0;
};

// Carries the lower-cased key and the call's position, so every argument error names the operator
// and points at the call.
struct Checker {
  const NodeGraph& graph;
  std::string_view key;
  std::size_t pos;

  FactorError error(std::string message) const { return FactorError::parse(pos, std::move(message)); }

  // A whole number of rows: finite and within 1e-12 of an integer, saturated to 32 bits.
  Result<std::int32_t> integral(double v) const {
    if (!std::isfinite(v)) return fail(error("window must be a finite number"));
    const double r = std::round(v);
    // Within 1e-12 of the rounded value counts as whole: 20.0000000000001 gives 20, while 20.5
    // fails.
    if (!(std::fabs(v - r) <= 1e-12)) return fail(error(fmt("expected an integer window, got {}", v)));
    return sat_i32(r);
  }

  Result<std::int32_t> window(double v, std::string_view name) const {
    auto n = integral(v);
    if (n && *n < 0) return fail(error(fmt("{} requires window >= 0, got {}", name, *n)));
    return n;
  }

  // Checks in order: string versus expression first, then that node_constant gives a value, then
  // the letter's range; k in messages counts from zero.
  Result<Arg> check(ArgKind kind, std::size_t k, const RawArg& raw) const {
    Arg arg;
    if (kind == ArgKind::S) {
      if (!raw.is_string) return fail(error(fmt("argument {} of {} must be a string literal", k, key)));
      arg.text = raw.text;
      return arg;
    }
    if (raw.is_string) return fail(error(fmt("argument {} of {} must be an expression", k, key)));
    arg.node = raw.node;
    if (kind == ArgKind::E) return arg;

    // C takes any value node_constant yields, with no range check.
    const std::optional<double> c = node_constant(graph, raw.node);
    if (!c) return fail(error(fmt("argument {} of {} must be a numeric constant", k, key)));
    arg.value = *c;
    switch (kind) {
      case ArgKind::W:
      case ArgKind::I: {
        auto n = kind == ArgKind::W ? window(arg.value, key) : integral(arg.value);
        if (!n) return fail(std::move(n.error()));
        arg.integer = *n;
        break;
      }
      case ArgKind::P:
        // Zero passes, and so does -0.0, since -0.0 < 0.0 is false; NaN fails the isfinite test.
        if (!std::isfinite(arg.value) || arg.value < 0.0) {
          return fail(error(fmt("{} requires a finite non-negative span n (0 = expanding), got {}", key, arg.value)));
        }
        break;
      case ArgKind::Q:
        // The negated range test also rejects NaN, for which both comparisons are false.
        if (!(arg.value >= 0.0 && arg.value <= 1.0)) {
          return fail(error(fmt("{} requires q in [0, 1], got {}", key, arg.value)));
        }
        break;
      default:
        break;
    }
    return arg;
  }
};

// The direct node kind of a Rolling function name (trimmed and lower-cased).
std::optional<NodeKind> rolling_kind(std::string_view g) {
  static constexpr std::array<std::pair<std::string_view, NodeKind>, 10> kNames{{
      {"mean", NodeKind::Mean}, {"sum", NodeKind::Sum}, {"std", NodeKind::Std}, {"var", NodeKind::Var},
      {"max", NodeKind::Max}, {"min", NodeKind::Min}, {"count", NodeKind::Count}, {"median", NodeKind::Med},
      {"skew", NodeKind::Skew}, {"kurt", NodeKind::Kurt},
  }};
  // Exact match: the caller trims and lower-cases first, and only 'median' names Med here, not
  // 'med'.
  for (const auto& [name, kind] : kNames) {
    if (name == g) return kind;
  }
  return std::nullopt;
}

std::optional<ResampleAgg> resample_agg(std::string_view a) {
  // 'avg' and 'med' are aliases of mean and median.
  static constexpr std::array<std::pair<std::string_view, ResampleAgg>, 13> kNames{{
      {"sum", ResampleAgg::Sum}, {"mean", ResampleAgg::Mean}, {"avg", ResampleAgg::Mean},
      {"min", ResampleAgg::Min}, {"max", ResampleAgg::Max}, {"first", ResampleAgg::First},
      {"last", ResampleAgg::Last}, {"count", ResampleAgg::Count}, {"var", ResampleAgg::Var},
      {"std", ResampleAgg::Std}, {"median", ResampleAgg::Median}, {"med", ResampleAgg::Median},
      {"prod", ResampleAgg::Prod},
  }};
  for (const auto& [name, agg] : kNames) {
    if (name == a) return agg;
  }
  return std::nullopt;
}

// The window value chooses the node: 0 gives a window node of length 0 for the named function; a
// value strictly between 0 and 1 gives an EMA with that value, ignoring the name; anything else
// must be a whole non-negative window. So (0.3, 'foo') gives ema 0.3, (20, 'median') Med over 20,
// and (1.5, 'mean') fails as not an integer.
Result<Node> build_rolling(const Checker& ck, const Arg& child, const Arg& w, const Arg& f) {
  const std::string g = to_lower(trim_unicode(f.text));
  if (w.value == 0.0) {
    auto kind = rolling_kind(g);
    if (!kind) return fail(ck.error(fmt("Rolling(..., 0, '{}') is not supported", g)));
    return Node::window(*kind, child.node, 0);
  }
  if (w.value > 0.0 && w.value < 1.0) return Node::ema(child.node, w.value);
  auto n = ck.window(w.value, "rolling");
  if (!n) return fail(std::move(n.error()));
  auto kind = rolling_kind(g);
  if (!kind) return fail(ck.error(fmt("Rolling(..., {}, '{}') is not supported", *n, g)));
  return Node::window(*kind, child.node, *n);
}

// The frequency is parsed first, so a call with both arguments wrong reports the frequency; the
// aggregation error quotes the text as written, before trimming and lower-casing.
Result<Node> build_tresample(const Checker& ck, const Arg& child, const Arg& t, const Arg& a) {
  auto freq = parse_frequency(t.text);
  if (!freq) return fail(ck.error(fmt("TResample frequency parse error: {}", freq.error().display())));
  auto agg = resample_agg(to_lower(trim_unicode(a.text)));
  if (!agg) return fail(ck.error(fmt("TResample unknown aggregation function '{}'", a.text)));
  return Node::tresample(*freq, child.node, *agg);
}

// Indexes `a` by the row's letters, already matched to the argument count; quantile (EWQ), for
// example, takes its window from a[1].integer and q from a[2].value.
Result<Node> build(const Builtin& b, const Checker& ck, const std::vector<Arg>& a) {
  switch (b.family) {
    case Family::Compare: return Node::compare(static_cast<CompareOp>(b.code), a[0].node, a[1].node);
    case Family::Binary: return Node::binary(static_cast<BinaryOp>(b.code), a[0].node, a[1].node);
    case Family::Logical: return Node::logical(static_cast<LogicalOp>(b.code), a[0].node, a[1].node);
    case Family::Unary: return Node::unary(static_cast<NodeKind>(b.code), a[0].node);
    case Family::If: return Node::if_node(a[0].node, a[1].node, a[2].node);
    case Family::Shift: return Node::shift(static_cast<NodeKind>(b.code), a[0].node, a[1].integer);
    case Family::Window: {
      const auto kind = static_cast<NodeKind>(b.code);
      const std::int32_t w = a[1].integer;
      // Skew accepts window 0 or at least 3, and Kurt 0 or at least 4; these errors are built from
      // the key rather than the call's position.
      if (kind == NodeKind::Skew && (w == 1 || w == 2)) {
        return fail(FactorError::argument(std::string(b.key), "Skew window must be 0 or >= 3"));
      }
      if (kind == NodeKind::Kurt && w >= 1 && w <= 3) {
        return fail(FactorError::argument(std::string(b.key), "Kurt window must be 0 or >= 4"));
      }
      return Node::window(kind, a[0].node, w);
    }
    case Family::Quantile: return Node::quantile(a[0].node, a[1].integer, a[2].value);
    case Family::Ema: return Node::ema(a[0].node, a[1].value);
    case Family::Pair: return Node::pair(static_cast<NodeKind>(b.code), a[0].node, a[1].node, a[2].integer);
    case Family::CsUnary: return Node::cs_unary(static_cast<CsOp>(b.code), a[0].node);
    case Family::CsScale: return Node::cs_scale(a[0].node, a.size() > 1 ? a[1].value : 1.0);
    case Family::Feature: return Node::field_ref(std::string(a[0].text));
    case Family::Rolling: return build_rolling(ck, a[0], a[1], a[2]);
    case Family::TResample: return build_tresample(ck, a[0], a[1], a[2]);
    // ChangeInstrument takes its string first and Mask takes it second, yet both hand the string
    // to Node::instrument before the expression.
    case Family::ChangeInstrument: return Node::instrument(NodeKind::ChangeInstrument, std::string(a[0].text), a[1].node);
    case Family::Mask: return Node::instrument(NodeKind::Mask, std::string(a[1].text), a[0].node);
  }
  fault("unhandled built-in operator family");
}

std::string_view key_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

}  // namespace

// An empty optional means the key is not built in, so the caller may try the registry; a built-in
// key with bad arguments is an error instead. The node is appended only after every check and
// build succeed.
Result<std::optional<NodeId>> resolve_builtin_call(NodeGraph& graph, std::string_view key,
                                                   std::span<const RawArg> args, std::size_t pos) {
  const Builtin* b = find_builtin(key);
  if (b == nullptr) return std::optional<NodeId>();
  const Checker ck{graph, key, pos};

  std::string_view kinds = b->kinds;
  // CSScale accepts one or two arguments and cuts its letters to match: 1 gives "E", 2 gives "EC".
  if (b->family == Family::CsScale) {
    if (args.size() != 1 && args.size() != 2) {
      return fail(ck.error(fmt("CSScale expects 1 or 2 args, got {}", args.size())));
    }
    kinds = kinds.substr(0, args.size());
  } else if (args.size() != kinds.size()) {
    return fail(ck.error(fmt("{} expects {} arguments, got {}", key, kinds.size(), args.size())));
  }

  std::vector<Arg> checked;
  checked.reserve(args.size());
  for (std::size_t k = 0; k < args.size(); ++k) {
    auto arg = ck.check(static_cast<ArgKind>(kinds[k]), k, args[k]);
    if (!arg) return fail(std::move(arg.error()));
    checked.push_back(*arg);
  }
  auto node = build(*b, ck, checked);
  if (!node) return fail(std::move(node.error()));
  return std::optional<NodeId>(graph.append(std::move(*node)));
}

// Built-in keys win over registered factories with the same key; with a null registry only
// built-ins resolve.
Result<NodeId> resolve_call(NodeGraph& graph, const OperatorRegistry* registry, std::string_view name,
                            std::span<const RawArg> args, std::size_t pos) {
  const std::string key = to_lower(key_of(name));
  auto builtin = resolve_builtin_call(graph, key, args, pos);
  if (!builtin) return fail(std::move(builtin.error()));
  if (builtin->has_value()) return **builtin;

  const OperatorFactory factory = registry != nullptr ? registry->get_factory(key) : nullptr;
  // The error names the call as written, dots and case included, not the key.
  if (factory == nullptr) return fail(FactorError::unknown_operator(std::string(name)));

  OperatorCall call{key, {}};
  std::vector<NodeId> operands;
  call.args.reserve(args.size());
  // Each CallArg records its position k, and expression arguments also record their index among
  // the expressions: for f($a, 'x', $b), $a is operand 0 at 0, 'x' sits at 1, $b is operand 1 at
  // 2, and operands is [$a, $b].
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (args[k].is_string) {
      call.args.push_back(CallArg::string_literal(k, args[k].text));
    } else {
      call.args.push_back(CallArg::expression(graph.nodes(), args[k].node, operands.size(), k));
      operands.push_back(args[k].node);
    }
  }
  // A factory error is rewrapped as a parse error at the call's position; a success holding a null
  // operator makes fault() run.
  auto op = factory(call);
  if (!op) {
    return fail(FactorError::parse(pos, fmt("custom operator '{}' creation failed: {}", key, op.error().display())));
  }
  if (*op == nullptr) fault(fmt("the factory of operator '{}' returned no operator", key));
  // The custom node takes the expression operands in argument order and shares ownership of the
  // created operator.
  return graph.append(Node::custom(key, std::move(operands), std::shared_ptr<const Operator>(std::move(*op))));
}

}  // namespace lirn
