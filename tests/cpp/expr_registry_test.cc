/*
 * Pins the operator catalogue and registry: the builtin catalogue rows, the key that a name maps
 * to, and how a registry is built from a linked list of registration nodes. Nodes are pushed with
 * submit_registration onto an atomic list, newest first. OperatorRegistry::from_list or build then
 * walks that list into infos, with registered rows first and every builtin row after them. It also
 * builds a factories map keyed by operator_key, where the node pushed first keeps a shared key.
 * get_factory and compile_expression look names up through that same key, and builtin names
 * resolve even without a registry.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "expr/builtin_catalogue.h"
#include "expr/compiler.h"
#include "expr/registration.h"
#include "expr/registry.h"
#include "expr_test_support.h"

using namespace lirn;
using lirn::testing::compile_shown;
using lirn::testing::make_field_reader;
using lirn::testing::make_pass_through;

// Each row is checked on its name, type and category joined by single spaces, and on the shape of
// its description; the 63 expected rows fix both the count and the order.
TEST(BuiltinCatalogue, RowsInOrderWithTypesCategoriesAndDescriptions) {
  // name type category, in catalogue order.
  const char* rows[] = {
      "Add arithmetic transform", "Sub arithmetic transform", "Mul arithmetic transform", "Div arithmetic transform",
      "Power arithmetic transform", "Mod arithmetic transform", "Abs arithmetic transform", "Log arithmetic transform",
      "Log1p arithmetic transform", "Exp arithmetic transform", "Sign arithmetic transform", "Sqrt arithmetic transform",
      "Negate arithmetic transform", "Gt logical transform", "Ge logical transform", "Lt logical transform",
      "Le logical transform", "Eq logical transform", "Ne logical transform", "Greater arithmetic transform",
      "Less arithmetic transform", "And logical transform", "Or logical transform", "Not logical transform",
      "If logical transform", "Mean ts overlap", "Sum ts transform", "Std ts volatility", "Var ts volatility",
      "Max ts transform", "Min ts transform", "Count ts transform", "Rank ts statistic", "Med ts statistic",
      "Quantile ts statistic", "Skew ts statistic", "Kurt ts statistic", "Mad ts statistic", "IdxMax ts transform",
      "IdxMin ts transform", "Slope ts statistic", "Rsquare ts statistic", "Resi ts statistic", "EMA ts overlap",
      "WMA ts overlap", "Corr pair statistic", "Cov pair statistic", "Ref shift transform", "Delta shift transform",
      "CSRank cs cross_section", "CSZscore cs cross_section", "CSMean cs cross_section", "CSStd cs cross_section",
      "CSMedian cs cross_section", "CSSkew cs cross_section", "CSKurt cs cross_section", "CSScale cs cross_section",
      "Feature special transform", "PFeature special transform", "Rolling ts transform", "TResample ts transform",
      "ChangeInstrument special transform", "Mask special transform",
  };
  const auto cat = builtin_catalogue();
  ASSERT_EQ(cat.size(), std::size(rows));
  for (std::size_t i = 0; i < cat.size(); ++i) {
    const CatalogueRow& r = cat[i];
    EXPECT_EQ(std::string(r.name) + " " + std::string(r.type) + " " + std::string(r.category), rows[i]);
    // "Call(params): text" on one line, the call naming the operator.
    EXPECT_EQ(r.desc.substr(0, r.name.size() + 1), std::string(r.name) + "(") << r.name;
    EXPECT_NE(r.desc.find(": "), std::string_view::npos) << r.name;
    EXPECT_EQ(r.desc.find('\n'), std::string_view::npos) << r.name;
  }
  // Some descriptions are matched in full. Each is found by name rather than by index, so this
  // check does not depend on row order.
  const std::pair<const char*, const char*> fixed[] = {
      {"Div", "Div($x, $y): 逐元素除法 x/y, y=0 返回 NaN"},
      {"Mod", "Mod($x, $y): 取模运算 x mod y"},
      {"Negate", "Negate($x) 或 -$x: 取反"},
      {"Gt", "Gt($x, $y) 或 $x > $y: 大于, 返回 1.0/0.0"},
      {"Std", "Std($x, window): 滚动标准差(ddof=1)"},
      {"Count", "Count($x, window): 窗口内非 NaN 个数"},
      {"Rank", "Rank($x, window): 滚动排名 [0,1]"},
      {"Quantile", "Quantile($x, window, q): 滚动分位数"},
      {"Kurt", "Kurt($x, window): 滚动超额峰度"},
      {"Mad", "Mad($x, window): 滚动中位数绝对偏差"},
      {"EMA", "EMA($x, n): 指数移动平均, α=2/(n+1)"},
      {"Ref", "Ref($x, n): 滞后 n 期"},
      {"CSScale", "CSScale($x, target_sum): 截面归一化"},
      {"Feature", "Feature('field'): 引用字段值"},
      {"PFeature", "PFeature('field'): 引用字段值(兼容别名)"},
      {"Rolling", "Rolling($x, window, 'func'): 通用滚动函数"},
      {"TResample", "TResample($x, 'freq', 'func'): 时间重采样"},
      {"ChangeInstrument", "ChangeInstrument('symbol', $x): 引用另一标的的值"},
      {"Mask", "Mask($x, 'symbol'): 用指定标的的日期掩码过滤"},
      {"Add", "Add($x, $y): 逐元素加法 x+y"},
  };
  for (const auto& [name, desc] : fixed) {
    auto it = std::find_if(cat.begin(), cat.end(), [&](const CatalogueRow& r) { return r.name == name; });
    ASSERT_NE(it, cat.end()) << name;
    EXPECT_EQ(it->desc, desc);
  }
}

// The key is the text after the last dot, lower-cased with full Unicode mappings. A trailing dot
// gives an empty key, a final capital sigma becomes the final form ς, and İ expands to two code
// points, i plus a combining dot.
TEST(OperatorKey, LastSegmentLowerCasedByUnicodeRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"CSRank", "csrank"}, {"ns.CsRank", "csrank"}, {"a.b.TSFoo", "tsfoo"}, {"ns.", ""},
      {"", ""}, {"ÄÖÜ", "äöü"}, {"x.ΣΑΣ", "σας"}, {"İ", "i\u0307"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(operator_key(name), key) << name;
}

// With registration off nothing is listed, not even builtins. Builtin calls still compile because
// the resolver knows them without a registry; only non-builtin names fail.
TEST(OperatorRegistry, RegistrationOffGivesAnEmptyRegistry) {
  const OperatorRegistry reg = OperatorRegistry::build(false);
  EXPECT_TRUE(reg.infos.empty());
  EXPECT_TRUE(reg.factories.empty());
  EXPECT_EQ(reg.version, 0u);
  EXPECT_EQ(compile_shown("CSRank($x)", &reg), "CSRank($x)");
  EXPECT_EQ(compile_shown("TSVwap($close, $volume, 5)", &reg), "unknown operator: TSVwap");
}

TEST(OperatorRegistry, BuildWalksTheProcessListThenListsTheBuiltins) {
  const OperatorRegistry reg = OperatorRegistry::build(true);
  std::uint64_t listed = 0;
  // The version equals the number of nodes on the process-wide list at build time.
  for (auto* n = operator_registration_list.load(); n != nullptr; n = n->next) ++listed;
  EXPECT_EQ(reg.version, listed);
  const auto cat = builtin_catalogue();
  // Registered rows come first, then each catalogue row converted to an OperatorInfo, in catalogue
  // order.
  ASSERT_EQ(reg.infos.size(), listed + cat.size());
  for (std::size_t i = 0; i < cat.size(); ++i) {
    const OperatorInfo& info = reg.infos[listed + i];
    EXPECT_EQ(info, (OperatorInfo{std::string(cat[i].name), std::string(cat[i].type), std::string(cat[i].category),
                                  std::string(cat[i].desc)}));
  }
}

// Three nodes are pushed in order, and two of them share the key tsfoo (from a.b.TSFoo and from
// tsfoo).
TEST(OperatorRegistry, NewestFirstKeysByLastSegmentFirstPushedWinsAKey) {
  static const OperatorRegistration regs[] = {
      {"a.b.TSFoo", make_field_reader, "ts", "transform", "TSFoo('f'): 一"},
      {"TSBar", make_pass_through, "pair", "statistic", "TSBar($x): 二"},
      {"tsfoo", make_pass_through, "cs", "cross_section", "tsfoo($x): 三"},
  };
  static RegistrationNode nodes[3];
  // A local list keeps these nodes off the process-wide one that build(true) walks.
  std::atomic<RegistrationNode*> list{nullptr};
  for (int i = 0; i < 3; ++i) {
    nodes[i] = RegistrationNode{&regs[i], nullptr};
    submit_registration(nodes[i], list);
  }
  const OperatorRegistry reg = OperatorRegistry::from_list(list.load());
  EXPECT_EQ(reg.version, 3u);
  ASSERT_EQ(reg.infos.size(), 3u + builtin_catalogue().size());
  // The list is newest first, so the last pushed row leads infos, and the 63 builtin rows follow
  // from index 3, from Add to Mask.
  EXPECT_EQ(reg.infos[0], (OperatorInfo{"tsfoo", "cs", "cross_section", "tsfoo($x): 三"}));
  EXPECT_EQ(reg.infos[1].name, "TSBar");
  EXPECT_EQ(reg.infos[2].name, "a.b.TSFoo");
  EXPECT_EQ(reg.infos[3].name, "Add");
  EXPECT_EQ(reg.infos.back().name, "Mask");
  // There are three rows but only two keys, tsfoo and tsbar.
  EXPECT_EQ(reg.factories.size(), 2u);
  // Both rows of tsfoo are listed; the key keeps the factory pushed first (a.b.TSFoo's).
  for (const char* call : {"TSFoo", "tsfoo", "x.TSFOO"}) EXPECT_EQ(reg.get_factory(call), &make_field_reader) << call;
  EXPECT_EQ(reg.get_factory("TSBAR"), &make_pass_through);
  // Builtins get no factory entry.
  EXPECT_EQ(reg.get_factory("Mean"), nullptr);
  // The string argument is not an operand of the custom node, so the node shows no arguments; its
  // name is the key.
  EXPECT_EQ(compile_shown("x.TSFOO('volume')", &reg), "tsfoo()");
}

// 8 threads push 2000 nodes each, 16000 in all, onto one list; after the joins every node must
// appear exactly once.
TEST(OperatorRegistry, ConcurrentPushesLoseNoNode) {
  constexpr int kThreads = 8, kPerThread = 2000;
  static const OperatorRegistration reg{"X", make_pass_through, "ts", "transform", "X(): x"};
  std::vector<RegistrationNode> nodes(kThreads * kPerThread, RegistrationNode{&reg, nullptr});
  std::atomic<RegistrationNode*> list{nullptr};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) submit_registration(nodes[t * kPerThread + i], list);
    });
  }
  for (auto& th : threads) th.join();
  std::set<const RegistrationNode*> seen;
  // insert fails on a node that is reached twice, and the size check catches a lost node.
  for (auto* n = list.load(); n != nullptr; n = n->next) EXPECT_TRUE(seen.insert(n).second);
  EXPECT_EQ(seen.size(), nodes.size());
}

// Without an override, window_requirement takes the maximum of each component over the arguments.
// {3,0}, {5,-2} and {1,4} give {5,4}, and an empty list gives {0,0}. Negative parts are kept, so
// {-4,-1} and {-2,-3} give {-2,-1}.
TEST(OperatorInterface, DefaultWindowRequirementIsTheElementwiseMaximum) {
  const lirn::testing::PassThroughOp op;
  const struct {
    std::vector<WindowRequirement> args;
    WindowRequirement expected;
  } cases[] = {
      {{}, {0, 0}},
      {{{7, 1}}, {7, 1}},
      {{{3, 0}, {5, -2}, {1, 4}}, {5, 4}},
      {{{-4, -1}, {-2, -3}}, {-2, -1}},
  };
  for (const auto& c : cases) EXPECT_EQ(op.window_requirement(c.args), c.expected);
  // The default required_fields adds nothing to the set it is given.
  std::unordered_set<std::string> fields{"close"};
  op.required_fields(fields);
  EXPECT_EQ(fields, (std::unordered_set<std::string>{"close"}));
}
