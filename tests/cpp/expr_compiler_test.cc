/*
 * Tests compile_expression, which takes text, an optional registry and optional alias definitions.
 * It returns the source, a flat node vector, a root index, field names sorted by bytes, and
 * look-back and look-ahead extents. The support helpers `compile_shown` and `show` render either
 * the root tree or the error display, so each case compares one string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr/compiler.h"
#include "expr_test_support.h"

using namespace lirn;
using lirn::testing::compile_shown;
using lirn::testing::show;
using lirn::testing::test_registry;

using Names = std::vector<std::string>;

TEST(CompileDriver, StatementsRootAndNodes) {
  // Node 0 is reused wherever variable a is read, and the root is the last node, index 4.
  auto c = compile_expression("a = $close; b = a * 2; b + 1", nullptr, nullptr);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->source, "a = $close; b = a * 2; b + 1");
  EXPECT_EQ(lirn::testing::show_all(c->nodes), "$close | 2 | Mul(#0, #1) | 1 | Add(#2, #3)");
  EXPECT_EQ(c->root, 4u);
  EXPECT_EQ(c->field_names, Names{"close"});

  // Empty statements, from blank lines or extra semicolons, are skipped around the final
  // expression.
  for (const char* text : {"CSRank($x)", "CSRank($x);", "CSRank($x)\n\n", ";;CSRank($x)", "\n CSRank($x) ;\n;"}) {
    EXPECT_EQ(compile_shown(text), "CSRank($x)") << text;
  }
  EXPECT_EQ(compile_shown("$close\n$open"), "$open");
  EXPECT_EQ(compile_shown("$a; b = $c"), "$c");  // an assignment as last statement gives its right-hand side
  // Positions start at 0, so the ")" after "$close " is at 7.
  EXPECT_EQ(compile_shown("$close )"), "parse error at position 7: unexpected token after expression: RParen");
  EXPECT_EQ(compile_shown("$x $y"), "parse error at position 3: unexpected token after expression: Field");
  EXPECT_EQ(compile_shown("Mean($x, 5) Ref"), "parse error at position 12: unexpected token after expression: Identifier");
}

TEST(CompileDriver, FieldNamesFromEveryNodeSortedByBytes) {
  const OperatorRegistry& reg = test_registry();
  // Names come from fields and from string arguments to Feature, PFeature and FieldOp, including a
  // dotted FieldOp. They are deduplicated and kept exactly as written, spaces included. Byte order
  // puts uppercase first and "é", whose UTF-8 bytes sort high, last.
  const std::pair<const char*, Names> cases[] = {
      {"a = Ref($open, 5); $close", {"close", "open"}},
      {"$Close + $close", {"Close", "close"}},
      {"$b + $a + $é + $B + $ab", {"B", "a", "ab", "b", "é"}},
      {"Feature('close') + $close + $$close", {"close"}},
      {"PFeature(' close ') + $close", {" close ", "close"}},
      {"Pkg.FieldOp('volume') + $close", {"close", "volume"}},
      {"FieldOp('close') * $close", {"close"}},
      {"a = FieldOp('vwap'); 1", {"vwap"}},  // unreachable nodes still count
      {"1 + 2", {}},
  };
  for (const auto& [text, names] : cases) {
    auto c = compile_expression(text, &reg, nullptr);
    ASSERT_TRUE(c) << text << ": " << c.error().display();
    EXPECT_EQ(c->field_names, names) << text;
  }
}

TEST(CompileDriver, LongChainsCompile) {
  // 100000 separate $x nodes plus 99999 Add nodes give 199999 nodes, with the root at 199998.
  const int terms = 100000;
  std::string text = "$x";
  for (int i = 1; i < terms; ++i) text += "+$x";
  auto c = compile_expression(text, nullptr, nullptr);
  ASSERT_TRUE(c) << c.error().display();
  EXPECT_EQ(c->nodes.size(), std::size_t{2 * terms - 1});
  EXPECT_EQ(c->root, 2u * terms - 2);
  EXPECT_EQ(c->field_names, Names{"x"});
  EXPECT_EQ(c->look_back, 0);

  std::string refs = "Ref($x, 1)";
  // The extents are maxima, not sums: 99999 repeats of Ref($x, -1) still give look_ahead 1.
  for (int i = 1; i < terms; ++i) refs += " * Ref($x, -1)";
  c = compile_expression(refs, nullptr, nullptr);
  ASSERT_TRUE(c) << c.error().display();
  EXPECT_EQ(c->look_back, 1);
  EXPECT_EQ(c->look_ahead, 1);
}

TEST(CompileDriver, AliasStepTrimsExpandsAndKeepsTheSource) {
  const AliasDefinitions defs{{"sq(x)", "x * x"}, {"ma(x, n)", "Mean(x, n)"}};
  // The stored source keeps the untrimmed input. A Mean window of 5 gives look_back 4.
  auto c = compile_expression("  ma(sq($a), 5) \n", nullptr, &defs);
  ASSERT_TRUE(c) << c.error().display();
  EXPECT_EQ(c->source, "  ma(sq($a), 5) \n");
  EXPECT_EQ(show(c->nodes, c->root), "Mean(Mul($a, $a), 5)");
  EXPECT_EQ(c->look_back, 4);

  // With definitions present, empty or blank text fails with its own message. Without them, the
  // parser test shows the parser's "unexpected token: End" instead.
  const std::pair<const char*, const char*> cases[] = {
      {"", "parse error at position 0: expression cannot be empty"},
      {" \n\t ", "parse error at position 0: expression cannot be empty"},
      // Positions count code points of the trimmed expansion "($a) * ($a) + )".
      {"  sq($a) + )", "parse error at position 14: unexpected token: RParen"},
      {"sq(价格)", "parse error at position 1: unexpected character: '价'"},
      {";", "parse error at position 1: unexpected token: End"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(compile_shown(text, nullptr, &defs), expected) << text;

  // Definition errors surface even when the expression uses no alias.
  const AliasDefinitions bad{{"f(x, x)", "x"}};
  EXPECT_EQ(compile_shown("$close", nullptr, &bad),
            "parse error at position 0: alias template 'f(x, x)' has duplicate parameter 'x'");
  const AliasDefinitions none;
  // An empty definitions object is an error, whereas a null pointer skips the alias step.
  EXPECT_EQ(compile_shown("$close", nullptr, &none), "parse error at position 0: alias templates cannot be empty");
}
