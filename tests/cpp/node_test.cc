/*
 * Exercises NodeGraph, the Node factories and the helpers that read nodes back. A graph hands out
 * ids in append order. It throws InternalFault for an operand id not yet in the graph, a lookup
 * past its end, a payload read as the wrong type, or a factory given a kind it does not build. The
 * table test pins each factory's kind and the order of its children, a few numeric kind values,
 * and the mapping between rolling functions and window kinds. node_constant folds only a constant
 * or one negation of it, and CallArg holds what a registered operator's factory receives per
 * argument.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "common/fault.h"
#include "expr/node.h"

using namespace lirn;

TEST(NodeGraph, AppendReturnsIdsAndRefusesForwardOperands) {
  NodeGraph g;
  EXPECT_EQ(g.append(Node::field_ref("x")), 0u);
  EXPECT_EQ(g.append(Node::binary(BinaryOp::Add, 0, 0)), 1u);  // a shared operand
  EXPECT_EQ(g.at(1).as<BinaryNode>().left, 0u);
  // Id 2 is the id this node would get itself, so it does not name an earlier node; the refused
  // append leaves the size at 2.
  EXPECT_THROW(g.append(Node::unary(NodeKind::Abs, 2)), InternalFault);  // operand must precede
  EXPECT_EQ(g.size(), 2u);
  EXPECT_THROW(g.at(2), InternalFault);
  EXPECT_THROW(g.at(0).as<ConstNode>(), InternalFault);  // wrong payload
  EXPECT_THROW(Node::unary(NodeKind::Mean, 0), InternalFault);  // kind does not fit the factory
  EXPECT_THROW(Node::window(NodeKind::Quantile, 0, 5), InternalFault);
}

TEST(NodeGraph, KindsAndChildren) {
  NodeGraph g;
  const NodeId x = g.append(Node::field_ref("x"));
  const NodeId y = g.append(Node::field_ref("y"));
  const struct {
    Node node;
    NodeKind kind;
    std::vector<NodeId> children;
  } cases[] = {
      {Node::constant(1.0), NodeKind::Const, {}},
      {Node::if_node(x, y, x), NodeKind::If, {x, y, x}},
      {Node::shift(NodeKind::Ref, x, -5), NodeKind::Ref, {x}},
      {Node::window(NodeKind::WMA, y, 3), NodeKind::WMA, {y}},
      {Node::quantile(x, 10, 0.25), NodeKind::Quantile, {x}},
      {Node::ema(x, 0.5), NodeKind::EMA, {x}},
      {Node::pair(NodeKind::Cov, x, y, 20), NodeKind::Cov, {x, y}},
      {Node::cs_unary(CsOp::CSZscore, y), NodeKind::CsUnary, {y}},
      {Node::cs_scale(x, 1.0), NodeKind::CsScale, {x}},
      {Node::tresample(Frequency{5, TimeUnit::Minute, {}}, y, ResampleAgg::Prod), NodeKind::TResample, {y}},
      {Node::instrument(NodeKind::Mask, "AAA", x), NodeKind::Mask, {x}},
      {Node::rolling(RollingFunc::Kurt, y, 4), NodeKind::Rolling, {y}},
      {Node::custom("myop", {y, x}, nullptr), NodeKind::Custom, {y, x}},
  };
  for (const auto& c : cases) {
    // The kind's name is printed on failure so the failing row can be told apart.
    EXPECT_EQ(c.node.kind(), c.kind) << node_kind_name(c.kind);
    EXPECT_EQ(c.node.children(), c.children) << node_kind_name(c.kind);
  }
  EXPECT_EQ(node_kind_name(NodeKind::Custom), "Custom");
  EXPECT_EQ(node_kind_name(NodeKind::Const), "Const");
  // The numeric values of these kinds are pinned, so inserting or reordering enumerators makes
  // this test fail.
  EXPECT_EQ(static_cast<int>(NodeKind::Custom), 45);
  EXPECT_EQ(static_cast<int>(NodeKind::Quantile), 26);
  EXPECT_EQ(static_cast<int>(NodeKind::CsUnary), 39);
  EXPECT_EQ(rolling_func_of(NodeKind::Med), RollingFunc::Med);
  EXPECT_EQ(rolling_func_of(NodeKind::WMA), RollingFunc::WMA);
  // Unlike Med and WMA, Quantile and EMA map to no rolling function.
  EXPECT_EQ(rolling_func_of(NodeKind::Quantile), std::nullopt);
  EXPECT_EQ(rolling_func_of(NodeKind::EMA), std::nullopt);
  EXPECT_EQ(window_kind_of(RollingFunc::IdxMin), NodeKind::IdxMin);
  EXPECT_EQ(Node::cs_scale(x, std::nullopt).as<CsScaleNode>().target_or_default(), 1.0);
}

TEST(NodeConstant, ConstAndNegatedConstOnly) {
  NodeGraph g;
  const NodeId five = g.append(Node::constant(5.0));    // 0
  const NodeId neg = g.append(Node::unary(NodeKind::Negate, five));  // 1
  const NodeId negneg = g.append(Node::unary(NodeKind::Negate, neg));  // 2
  const NodeId zero = g.append(Node::constant(0.0));    // 3
  const NodeId negzero = g.append(Node::unary(NodeKind::Negate, zero));  // 4
  const NodeId t = g.append(Node::bool_constant(true));  // 5
  const NodeId f = g.append(Node::field_ref("x"));      // 6
  const NodeId abs = g.append(Node::unary(NodeKind::Abs, five));  // 7

  EXPECT_EQ(node_constant(g, five), 5.0);
  EXPECT_EQ(node_constant(g, neg), -5.0);
  // Folding stops after one Negate, so a constant under two negations is not reported.
  EXPECT_EQ(node_constant(g, negneg), std::nullopt);
  // Checked with signbit because -0.0 == 0.0 would pass a plain equality check.
  ASSERT_TRUE(node_constant(g, negzero).has_value());
  EXPECT_TRUE(std::signbit(*node_constant(g, negzero)));  // -0.0
  EXPECT_EQ(node_constant(g, t), std::nullopt);
  EXPECT_EQ(node_constant(g, f), std::nullopt);
  EXPECT_EQ(node_constant(g, abs), std::nullopt);
}

// MyOp($x, 'abc', -2, true): the records a registered operator's factory receives.
TEST(CallArg, ExpressionAndStringArguments) {
  NodeGraph g;
  const NodeId x = g.append(Node::field_ref("x"));
  const NodeId two = g.append(Node::constant(2.0));
  const NodeId neg = g.append(Node::unary(NodeKind::Negate, two));
  const NodeId t = g.append(Node::bool_constant(true));

  // value_index counts expression arguments only, while position counts every argument. The string
  // at position 1 gets no value index, so -2 at position 2 gets value index 1.
  const CallArg a0 = CallArg::expression(g.nodes(), x, 0, 0);
  const CallArg a1 = CallArg::string_literal(1, "abc");
  const CallArg a2 = CallArg::expression(g.nodes(), neg, 1, 2);
  const CallArg a3 = CallArg::expression(g.nodes(), t, 2, 3);

  EXPECT_EQ(a0.value_index, 0u);
  EXPECT_EQ(a0.number, std::nullopt);
  EXPECT_EQ(a0.text, std::nullopt);
  EXPECT_FALSE(a0.is_string);
  EXPECT_EQ(a0.boolean, std::nullopt);

  EXPECT_EQ(a1.value_index, std::nullopt);
  EXPECT_EQ(a1.number, std::nullopt);
  EXPECT_EQ(a1.text, "abc");
  EXPECT_EQ(a1.position, 1u);
  EXPECT_TRUE(a1.is_string);

  EXPECT_EQ(a2.value_index, 1u);
  // A negated constant argument also carries its folded number, as node_constant gives it.
  EXPECT_EQ(a2.number, -2.0);
  EXPECT_EQ(a2.position, 2u);

  EXPECT_EQ(a3.value_index, 2u);
  // A boolean constant fills boolean but not number.
  EXPECT_EQ(a3.boolean, true);
  EXPECT_EQ(a3.number, std::nullopt);
  EXPECT_EQ(a3.position, 3u);
}
