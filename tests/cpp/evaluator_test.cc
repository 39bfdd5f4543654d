#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/fault.h"
#include "eval_test_support.h"
#include "expr/registration.h"
#include "session/symbol_pass.h"

using namespace lirn;
using namespace lirn::testing;

namespace {

std::atomic<int> probe_calls{0};

// What the operator "reenter" evaluates from inside its own evaluate, in the caller's context.
struct Reentry {
  std::span<const Node> nodes;
  NodeId target = 0;
  EvalContext* ctx = nullptr;
} reentry;

// A registered operator whose behaviour is chosen by the name it was called by.
class ProbeOp : public Operator {
public:
  explicit ProbeOp(std::string mode) : mode_(std::move(mode)) {}
  Result<Value> evaluate(const OperatorContext& ctx, std::span<const Value> args) const override {
    ++probe_calls;
    if (mode_ == "boom") throw InternalFault("boom");
    if (mode_ == "throwint") throw 42;
    if (mode_ == "refuse") return fail(FactorError::argument("refuse", "no thanks"));
    if (mode_ == "oom") throw std::bad_alloc();
    if (mode_ == "reenter") return eval_node(reentry.nodes, reentry.target, *reentry.ctx);
    if (args.empty()) return Value::scalar(static_cast<double>(ctx.data.rows()), ctx.data.rows());
    return args.back();
  }

private:
  std::string mode_;
};

Result<std::unique_ptr<Operator>> probe_factory(const OperatorCall& call) {
  return std::make_unique<ProbeOp>(call.name);
}

const OperatorRegistry& probe_registry() {
  static const OperatorRegistration regs[] = {
      {"probe", probe_factory, "ts", "transform", "probe($x): test"},
      {"boom", probe_factory, "ts", "transform", "boom($x): test"},
      {"throwint", probe_factory, "ts", "transform", "throwint($x): test"},
      {"refuse", probe_factory, "ts", "transform", "refuse($x): test"},
      {"oom", probe_factory, "ts", "transform", "oom($x): test"},
      {"reenter", probe_factory, "ts", "transform", "reenter($x): test"},
  };
  static RegistrationNode nodes[std::size(regs)];
  static std::atomic<RegistrationNode*> list{nullptr};
  static const OperatorRegistry registry = [] {
    for (std::size_t i = 0; i < std::size(regs); ++i) {
      nodes[i].registration = &regs[i];
      submit_registration(nodes[i], list);
    }
    return OperatorRegistry::from_list(list.load());
  }();
  return registry;
}

void expect_error(const Result<Value>& r, FactorError::Kind kind, const std::string& text) {
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), kind) << r.error().display();
  EXPECT_EQ(r.error().text(), text);
}

// The prepared evaluation of a factor gives, for the instrument, what the walk of its graph gives: the
// same error or the same values bit for bit.
void expect_prepared_matches_walk(const CompiledExpr& expr, RootKind kind, const NodeEvaluation& prepared,
                                  const FactorData& data, const Panel& panel) {
  std::vector<double> walked(data.rows(), -1), direct(data.rows(), -2);
  const auto by_walk = evaluate_factor_into(expr, kind, data, panel, false, walked);
  const auto prepared_way = evaluate_factor_into(prepared, data, direct);
  ASSERT_EQ(prepared_way.has_value(), by_walk.has_value());
  if (!by_walk) {
    EXPECT_EQ(prepared_way.error().display(), by_walk.error().display());
  }
  for (std::size_t i = 0; i < walked.size(); ++i) EXPECT_TRUE(same(direct[i], walked[i])) << "row " << i;
}

}  // namespace

TEST(Evaluator, ConstantsStandForTheInstrumentsRows) {
  const FactorData data = series({1, 2, 3, 4});
  auto five = value_of(compile("5"), data);
  ASSERT_TRUE(five.has_value());
  EXPECT_EQ(five->kind(), Value::Kind::Scalar);
  EXPECT_EQ(five->len(), 4u);
  expect_column(evaluate(compile("1.5"), data, nullptr, false), {1.5, 1.5, 1.5, 1.5}, "1.5");
  auto yes = evaluate(compile("true"), data, nullptr, false);
  ASSERT_TRUE(yes.has_value());
  EXPECT_EQ(yes->kind(), OutputColumn::Kind::Bool);
  EXPECT_EQ(yes->bool_values(), (std::vector<std::uint8_t>{1, 1, 1, 1}));
  auto cmp = evaluate(compile("$x > 2"), data, nullptr, false);
  ASSERT_TRUE(cmp.has_value());
  EXPECT_EQ(cmp->kind(), OutputColumn::Kind::Bool);
  expect_column(cmp, {0, 0, 1, 1}, "$x > 2");
}

TEST(Evaluator, SinglePrecisionRoundsFieldsAndConstantsOnEntry) {
  const FactorData data = series({0.1, 1e39, -1e39, NaN});
  const std::vector<double> rounded{0.100000001490116119384765625, Inf, -Inf, NaN};
  expect_column(evaluate(compile("$x"), data, nullptr, true), rounded, "field");
  expect_column(evaluate(compile("$x"), data, nullptr, false), {0.1, 1e39, -1e39, NaN}, "field, 64 bits");
  expect_column(evaluate(compile("0.1 + 0 * $x"), data, nullptr, true),
                {0.100000001490116119384765625, NaN, NaN, NaN}, "constant");
  // Rolling statistics keep 64 bits over the rounded inputs.
  expect_column(evaluate(compile("Mean(0.1 + $x * 0, 2)"), series({0, 0}), nullptr, true),
                {0.100000001490116119384765625, 0.100000001490116119384765625}, "mean");
}

TEST(Evaluator, FieldLookupErrorsCarryTheNormalisedName) {
  const FactorData data = series({1});
  expect_error(value_of(compile("Feature(' $$Clos ')"), data), FactorError::Kind::FieldNotFound, "Clos");
  expect_column(evaluate(compile("$X + Feature('$$x')"), data, nullptr, false), {2}, "case-insensitive");
  // The operands are evaluated in written order: the first missing field is reported.
  expect_error(value_of(compile("$b + $a"), data), FactorError::Kind::FieldNotFound, "b");
  expect_error(value_of(compile("If($x > 0, $then, $else)"), data), FactorError::Kind::FieldNotFound, "then");
  // Nodes the root does not reach are never computed.
  expect_column(evaluate(compile("a = $missing; $x * 2"), data, nullptr, false), {2}, "unused variable");
}

TEST(Evaluator, SharedSubexpressionsAreComputedOnce) {
  const auto& reg = probe_registry();
  const FactorData data = series({1, 2});
  probe_calls = 0;
  expect_column(evaluate(compile("a = probe($x); a + a * a", reg), data, nullptr, false), {2, 6}, "shared");
  EXPECT_EQ(probe_calls.load(), 1);
  // Values released once their last parent is done are never needed again.
  probe_calls = 0;
  expect_column(evaluate(compile("a = probe($x); b = a * 2; c = b + a; If(c > 3, a, b) + Ref(a, 1) + c", reg), data,
                         nullptr, false),
                {NaN, 2 + 1 + 6}, "shared at several depths");
  EXPECT_EQ(probe_calls.load(), 1);
}

TEST(Evaluator, AWalkStartedInsideAnotherKeepsTheOuterWalksValues) {
  // reenter evaluates "b" (the last use of "a" in its own walk) while the root still needs "a".
  const CompiledExpr expr = compile("a = $x + 1; b = a * 3; a + reenter($x)", probe_registry());
  const FactorData data = series({1, 2});
  EvalContext ctx(data, nullptr, expr.nodes.size(), false);
  NodeId b = 0;
  while (!(expr.nodes.at(b).kind() == NodeKind::Binary && expr.nodes.at(b).as<BinaryNode>().op == BinaryOp::Mul)) ++b;
  reentry = {expr.nodes.nodes(), b, &ctx};
  auto r = eval_node(expr.nodes.nodes(), expr.root, ctx);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  expect_column(value_to_column(*r), {8, 12}, "a + 3a");
}

TEST(Evaluator, RegisteredOperatorFaultsBecomeEvalErrors) {
  const auto& reg = probe_registry();
  const FactorData data = series({1, 2});
  expect_error(value_of(compile("x.Boom($x)", reg), data), FactorError::Kind::Eval, "operator 'boom' panicked: boom");
  expect_error(value_of(compile("throwint($x)", reg), data), FactorError::Kind::Eval,
               "operator 'throwint' panicked: <non-string panic payload>");
  auto refused = value_of(compile("refuse($x)", reg), data);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), FactorError::argument("refuse", "no thanks"));
  EXPECT_THROW((void)value_of(compile("oom($x)", reg), data), std::bad_alloc);
  // The second argument fails: the third is not evaluated and the operator is not called.
  probe_calls = 0;
  expect_error(value_of(compile("probe($x, $nope, probe($x))", reg), data), FactorError::Kind::FieldNotFound, "nope");
  EXPECT_EQ(probe_calls.load(), 0);
}

TEST(Evaluator, ChangeInstrumentEvaluatesInTheOtherInstrument) {
  Panel panel;
  panel.emplace("A", series({1, 2, 3, 4, 5, 6, 7}));
  panel.emplace("B", series({10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
  const FactorData& a = panel.at("A");
  auto other = value_of(compile("ChangeInstrument('b', $x)"), a, &panel);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->len(), 10u);
  auto one = value_of(compile("ChangeInstrument('B', 1)"), a, &panel);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->kind(), Value::Kind::Scalar);
  EXPECT_EQ(one->len(), 10u);
  // A root longer than the instrument is cut at its row count.
  expect_column(evaluate(compile("ChangeInstrument('B', $x)"), a, &panel, false), {10, 20, 30, 40, 50, 60, 70},
                "cut at 7 rows");
  std::vector<double> dest(7, -1);
  auto written = evaluate_into(compile("ChangeInstrument('B', $x) / 10"), a, &panel, false, dest);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written, 7u);
  EXPECT_EQ(dest, (std::vector<double>{1, 2, 3, 4, 5, 6, 7}));
  // Element-wise with the current instrument's arrays: lengths differ.
  expect_error(value_of(compile("$x + ChangeInstrument('B', $x)"), a, &panel), FactorError::Kind::Eval,
               "index 7 out of bounds for array of length 7");
  expect_error(value_of(compile("ChangeInstrument('C', $x)"), a, &panel), FactorError::Kind::InstrumentNotFound, "C");
  expect_error(value_of(compile("ChangeInstrument('A', $x)"), a), FactorError::Kind::Eval,
               "no workspace for ChangeInstrument");
  expect_error(value_of(compile("Mask($x, 'A')"), a), FactorError::Kind::Eval, "no workspace for Mask");
}

TEST(Evaluator, MaskAlignsTheOtherInstrumentByDateTime) {
  Panel panel;
  panel.emplace("A", instrument({2, 4}, {{"x", {5, 6}}}));
  panel.emplace("B", instrument({1, 2, 3}, {{"x", {10, 20, 30}}}));
  panel.emplace("D", instrument({1, 1, 4}, {{"x", {1, 2, 3}}}));
  const FactorData& a = panel.at("A");
  expect_column(evaluate(compile("Mask($x, 'B')"), a, &panel, false), {20, NaN}, "d2 then nothing");
  expect_column(evaluate(compile("Mask($x * 2, 'D')"), panel.at("B"), &panel, false), {4, NaN, NaN},
                "a repeated date-time reads its later row");
  auto self = value_of(compile("Mask($x > 5, 'a')"), a, &panel);
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->kind(), Value::Kind::BoolArray);
  auto other = value_of(compile("Mask($x > 15, 'B')"), a, &panel);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->kind(), Value::Kind::Array);
  expect_column(value_to_column(*other), {1, NaN}, "truth as numbers");
  // The child runs in the other instrument: its missing field is reported from there.
  panel.emplace("E", instrument({2}, {{"y", {1}}}));
  expect_error(value_of(compile("Mask($x, 'E')"), a, &panel), FactorError::Kind::FieldNotFound, "x");
  // The referenced instrument's value is shorter than its own rows: the read past its end fails.
  expect_error(value_of(compile("Mask(ChangeInstrument('A', $x), 'D')"), a, &panel), FactorError::Kind::Eval,
               "index 2 out of bounds for array of length 2");
}

TEST(Evaluator, CrossSectionInputStopsBelowACrossSectionRoot) {
  const FactorData data = series({3, 1, 2});
  for (const char* text : {"CSRank($x)", "CSScale($x, 2)", "CSZscore($x)"}) {
    expect_column(evaluate_cs_input(compile(text), data, nullptr, false), {3, 1, 2}, text);
  }
  expect_column(evaluate_cs_input(compile("$x * 2 + 1"), data, nullptr, false), {7, 3, 5}, "time-series root");
  const CompiledExpr nested = compile("CSRank(CSRank($x))");
  const NodeId input = cs_input_node(nested);
  EXPECT_EQ(nested.nodes.at(input).kind(), NodeKind::CsUnary);
  EXPECT_NE(input, nested.root);
}

// The root's operation computes straight into the output slots when its result has one element per
// row; every other value is copied in. Both ways give the column that evaluate() builds, for each kind
// of root, a value longer or shorter than the instrument, and a root that fails after it began to write.
TEST(Evaluator, RootsWrittenIntoTheirSlotsGiveTheEvaluatedColumn) {
  Panel panel;
  panel.emplace("A", instrument({0, 1, 2, 3, 4}, {{"x", {3, NaN, 1, 4, 1}}, {"y", {2, 7, 1, 8, 2}}}));
  panel.emplace("Long", series({10, 20, 30, 40, 50, 60, 70}));
  panel.emplace("Short", series({5, 6}));
  const FactorData& a = panel.at("A");
  for (const char* text :
       {"Mean($x, 2)", "Sum($x, 0)", "Std($x, 3)", "Max($x, 2)", "Rank($x, 3)", "Med($x, 4)", "Quantile($x, 3, 0.25)",
        "Skew($x, 0)", "WMA($x, 2)", "EMA($x, 2)", "Corr($x, $y, 3)", "Cov($x, $y, 0)", "Ref($x, 2)", "Ref($x, -1)",
        "Ref($x, 0)", "Delta($x, 1)", "$x * $y", "$x - 1", "2 / $y", "-$x", "Log($y)", "If($x > 2, $x, $y)",
        "If($x > 2, 1, 0)", "$x", "3", "$x > 2", "ChangeInstrument('Long', $x) / 10", "ChangeInstrument('Long', $x)",
        "ChangeInstrument('Short', $x) * 2", "Mask($x * 2, 'Long')"}) {
    SCOPED_TRACE(text);
    const CompiledExpr expr = compile(text);
    const auto column = evaluate(expr, a, &panel, false);
    ASSERT_TRUE(column.has_value()) << column.error().display();
    std::vector<double> dest(a.rows(), -1);
    ASSERT_TRUE(evaluate_factor_into(expr, RootKind::of(expr), a, panel, false, dest).has_value());
    for (std::size_t i = 0; i < dest.size(); ++i) {
      const double want = i < column->size() ? column->at(i) : NaN;  // rows a shorter value leaves are NaN
      EXPECT_TRUE(same(dest[i], want)) << "row " << i << ": " << dest[i] << " against " << want;
    }
  }
  // The otherwise branch runs out of rows at row 2, after rows 0 and 1 were written: every row is NaN.
  const CompiledExpr failing = compile("If($y > 5, $y, ChangeInstrument('Short', $x))");
  std::vector<double> dest(a.rows(), -1);
  const auto failed = evaluate_factor_into(failing, RootKind::of(failing), a, panel, false, dest);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "evaluation error: index 2 out of bounds for array of length 2");
  for (const double v : dest) EXPECT_TRUE(std::isnan(v));
}

// A factor evaluated instrument after instrument in the straight order found once for the call gives
// what the walk gives: values bit for bit, the same first error, every row NaN after a failure. Walks
// that are not plain (instrument references, nested cross-sections, registered operators, graphs whose
// walk releases values) have no straight order and keep the walk.
TEST(Evaluator, StraightOrderGivesTheWalksValuesAndErrors) {
  Panel panel;
  panel.emplace("A", instrument({0, 1, 2, 3, 4}, {{"x", {3, NaN, 1, 4, 1}}, {"y", {2, 7, 1, 8, 2}}}));
  panel.emplace("B", instrument({0, 1, 2}, {{"x", {1, 2, NaN}}, {"y", {-1, 0, 5}}}));
  std::string chain = "$x";
  for (int i = 0; i < 20; ++i) chain += " + " + std::to_string(i);
  const struct {
    std::string text;
    bool straight;
  } cases[] = {
      {"Ref($x, 2)", true}, {"Delta($x, 1)", true}, {"Mean($x, 2) + Mean($x, 2) * $x", true},
      {"If($x > 2, Std($x, 3), -$y)", true}, {"Corr($x, $y, 3) / Cov($x, $y, 0)", true},
      {"Quantile($x, 3, 0.25) - EMA($y, 2)", true}, {"$x", true}, {"3", true}, {"$x > 2", true},
      {"$x + $missing", true}, {"Mean($missing, 2) + $x", true}, {"CSRank($x) - 1", false},
      {"ChangeInstrument('B', $x)", false}, {"Mask($x, 'B')", false}, {chain, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const CompiledExpr expr = compile(c.text);
    const RootKind kind = RootKind::of(expr);
    const NodeEvaluation prepared = prepare_factor(expr, kind, panel, false);
    EXPECT_EQ(!prepared.order.empty(), c.straight);
    if (prepared.order.empty()) continue;
    for (const char* symbol : {"A", "B"}) {
      SCOPED_TRACE(symbol);
      expect_prepared_matches_walk(expr, kind, prepared, panel.at(symbol), panel);
    }
  }
}

// A series operator over plain fields runs its kernel from the instrument's columns straight into the
// output when the instrument shares the field index it was prepared with, bit for bit what the walk
// gives; an instrument of another index, a missing field, an operand that is not a field or single
// precision take the walk.
TEST(Evaluator, KernelsOverFieldsGiveTheWalksValues) {
  const std::vector<DateTime> days = {day(0), day(1), day(2), day(3), day(4)};
  const auto block = std::make_shared<std::vector<double>>(
      std::vector<double>{3, NaN, 1, 4, 1, 2, 7, 1, 8, 2, 1, 2, NaN, 5, 9, -1, 0, 5, 5, 5});
  const std::span<const double> all(*block);
  auto index = std::make_shared<FieldIndex>();
  index->emplace("x", 0);
  index->emplace("y", 1);
  Panel panel;
  for (const auto& [symbol, at] : {std::pair{"A", 0}, std::pair{"B", 10}}) {
    auto data = FactorData::view(days, index, {all.subspan(at, 5), all.subspan(at + 5, 5)}, block);
    ASSERT_TRUE(data.has_value());
    panel.emplace(symbol, std::move(*data));
  }
  const FactorData other_index = instrument({0, 1, 2}, {{"x", {1, 2, NaN}}, {"y", {-1, 0, 5}}});
  const struct {
    const char* text;
    bool over_fields;
  } cases[] = {
      {"Ref($x, 2)", true},       {"Delta($x, -1)", true},         {"Mean($X, 3)", true},
      {"EMA($x, 2)", true},        {"Quantile($x, 3, 0.25)", true}, {"Rank($y, 0)", true},
      {"Corr($x, $y, 3)", true},   {"Cov($y, $x, 0)", true},        {"Mean($missing, 2)", false},
      {"Ref($x + 1, 2)", false},   {"Corr($x, 2, 3)", false},       {"$x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const CompiledExpr expr = compile(c.text);
    const RootKind kind = RootKind::of(expr);
    EXPECT_FALSE(prepare_factor(expr, kind, panel, true).over_fields.has_value());
    const NodeEvaluation prepared = prepare_factor(expr, kind, panel, false);
    EXPECT_EQ(prepared.over_fields.has_value(), c.over_fields);
    for (const FactorData* instrument : {&std::as_const(panel).at("A"), &std::as_const(panel).at("B"), &other_index})
      expect_prepared_matches_walk(expr, kind, prepared, *instrument, panel);
  }
}

TEST(Evaluator, ZeroRowInstrumentsGiveEmptyColumns) {
  const FactorData empty = series({});
  for (const char* text : {"1", "$x + 1", "-$x", "Abs(1)", "$x > 0", "Not(1)", "And(1, $x)", "If($x, 1, 2)",
                           "Ref($x, 1)", "Delta(1, 0)", "Mean($x, 3) * 2", "Std($x, 0)", "EMA($x, 0)",
                           "Corr($x, $x, 5)", "Quantile($x, 3, 0.5)"}) {
    expect_column(evaluate(compile(text), empty, nullptr, false), {}, text);
  }
}

TEST(Evaluator, DeepGraphsDoNotRecurse) {
  // A 100 000-term chain, and a 20 000-link chain of instrument references through variables.
  std::string chain = "$x";
  for (int i = 1; i < 100'000; ++i) chain += "+$x";
  expect_column(evaluate(compile(chain), series({1, 2}), nullptr, false), {100'000, 200'000}, "sum chain");
  Panel panel;
  panel.emplace("A", series({1, 2}));
  std::string refs = "v0 = $x";
  for (int i = 1; i < 20'000; ++i) refs += "; v" + std::to_string(i) + " = ChangeInstrument('A', v" + std::to_string(i - 1) + ")";
  expect_column(evaluate(compile(refs), panel.at("A"), &panel, false), {1, 2}, "reference chain");
}

TEST(Evaluator, RollingNodesComputeTheirFunctionAndBadIdsFault) {
  // No expression compiles to the Rolling kind; graphs built by hand may hold it.
  NodeGraph g;
  const NodeId x = g.append(Node::field_ref("x"));
  const NodeId wma = g.append(Node::rolling(RollingFunc::WMA, x, 2));
  const NodeId idx = g.append(Node::rolling(RollingFunc::IdxMin, x, 0));
  const FactorData data = series({2, 2, 1});
  EvalContext ctx(data, nullptr, g.size(), false);
  expect_column(value_to_column(*eval_node(g.nodes(), wma, ctx)), {2, 1, (1.0 / 3 * 2 + 2.0 / 3 * 1) / 2}, "WMA");
  expect_column(value_to_column(*eval_node(g.nodes(), idx, ctx)), {1, 1, 3}, "IdxMin");
  EXPECT_THROW((void)eval_node(g.nodes(), 3, ctx), InternalFault);
}
