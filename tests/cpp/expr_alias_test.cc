/*
 * Tests alias-template expansion: a set of signature/body definitions is parsed into a table, and
 * input text is then expanded against that table. The `expanded` helper chains both steps and
 * turns either failure into its display text, so each case compares a single string. Together the
 * cases show what the expander keeps stable. Arguments are wrapped in parentheses, but bodies are
 * not. Calls match names regardless of case or dotted prefix. String literals and non-ASCII text
 * pass through intact. Nesting depth and output size are capped. Definition mistakes are reported
 * as parse errors at position 0.
 */
#include <gtest/gtest.h>

#include <string>

#include "expr/alias.h"

using namespace lirn;

namespace {

// The expansion of `text` under `defs`, or the error's display text.
std::string expanded(const AliasDefinitions& defs, const std::string& text) {
  // A definition error returns here, so `expand_aliases` only ever sees a table that parsed.
  auto table = parse_alias_templates(defs);
  if (!table) return table.error().display();
  // The third argument is the starting depth: the last depth test passes 33 with empty text and
  // still gets the depth error.
  auto out = expand_aliases(text, *table, 0);
  return out ? *out : out.error().display();
}

// Wraps `$x` in n calls to `name`; for "Abs" and n = 2 this gives "Abs(Abs($x))".
std::string nested(const std::string& name, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += name + "(";
  s += "$x";
  for (int i = 0; i < n; ++i) s += ")";
  return s;
}

}  // namespace

TEST(AliasExpansion, SubstitutesWithoutWrappingTheBody) {
  const AliasDefinitions defs{
      {"sq(x)", "x * x"},       {"dbl(x)", " x * 2 "},        {"m(x)", "Mean(x, 5)"},
      {"m(x, n)", "Mean(x, n)"}, {"pi()", "3.14159"},         {"second(x, y)", "y"},
      {"pre.Dot(x)", "x.y + x + $x + Feature('x') + 2x"},    {"big(x)", "x+x+x+x+x+x+x+x"},
  };
  // "dbl($a) ** 2" shows that only arguments gain parentheses: the trailing ** binds to the body's
  // last token 2. Whitespace between the name and "(" is skipped, including newlines, but "M $a"
  // is not a call. Calls that match no alias are re-emitted with normalized spacing, as in "Mean(
  // $a ,5 )" and "m( )". In the pre.Dot body, "x.y" and the quoted 'x' stay as written, while the
  // x in "$x" and in "2x" is replaced. Quoted commas and parentheses never split arguments.
  const std::pair<const char*, const char*> cases[] = {
      {"sq($a + 1)", "($a + 1) * ($a + 1)"},
      {"dbl($a) ** 2", "($a) * 2 ** 2"},
      {"m($a)", "Mean(($a), 5)"},
      {"m($a, 3)", "Mean(($a), (3))"},
      {"m()", "m()"},
      {"m( )", "m()"},
      {"ns.M($a)", "Mean(($a), 5)"},
      {"M \n ($a)", "Mean(($a), 5)"},
      {"M $a", "M $a"},
      {"Mean( $a ,5 )", "Mean($a, 5)"},
      {"f(a,)", "f(a, )"},
      {"sq(sq($a))", "(($a) * ($a)) * (($a) * ($a))"},
      {"pi() * 2", "3.14159 * 2"},
      {"second('a(', $b)", "($b)"},
      {"second('it\\'s, (', \"x)\")", "(\"x)\")"},
      {"dot(1)", "x.y + (1) + $(1) + Feature('x') + 2(1)"},
      {"$sq(2)", "$(2) * (2)"},
      {"'sq(1)' + sq(1)", "'sq(1)' + (1) * (1)"},
      {"价格 + sq(1)", "价格 + (1) * (1)"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(expanded(defs, text), expected) << text;
}

TEST(AliasExpansion, DepthUnmatchedParenthesesAndLiterals) {
  const AliasDefinitions defs{{"sq(x)", "x * x"}, {"f(x)", "f(x)"}, {"lit()", "'abc"}};
  const std::string depth = "parse error at position 0: alias template expansion exceeded max depth; check recursive aliases";
  // `f(x)` expands to itself indefinitely, so only the depth cap ends it.
  EXPECT_EQ(expanded(defs, "f(1)"), depth);
  // Abs is not an alias, yet 33 nested calls hit the cap, so every nested call counts toward
  // depth, not only alias expansions.
  EXPECT_EQ(expanded(defs, nested("Abs", 32)), nested("Abs", 32));
  EXPECT_EQ(expanded(defs, nested("Abs", 33)), depth);
  // Positions count code points and point at the unmatched "(". In "价格 + sq($a", the two CJK
  // characters plus " + sq" put it at 7, where a byte count would give 11. A quote inside the
  // call, as in sq('abc), swallows the ")" and leaves it unmatched. The escaped quote in 'a\'
  // keeps its literal open. lit() brings an unterminated literal in through its body.
  const std::pair<const char*, const char*> cases[] = {
      {"sq($a", "parse error at position 2: unmatched '(' in expression"},
      {"1 + sq('abc)", "parse error at position 6: unmatched '(' in expression"},
      {"价格 + sq($a", "parse error at position 7: unmatched '(' in expression"},
      {"sq(Abs($a)", "parse error at position 2: unmatched '(' in expression"},
      {"sq((Abs($a), 1)", "parse error at position 2: unmatched '(' in expression"},
      {"sq(Abs(($a)) + 1", "parse error at position 2: unmatched '(' in expression"},
      {"'abc", "parse error at position 0: unterminated string literal in alias expansion"},
      {"x + 'a\\'", "parse error at position 0: unterminated string literal in alias expansion"},
      {"lit() + 1", "parse error at position 0: unterminated string literal in alias expansion"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(expanded(defs, text), expected) << text;
  auto table = parse_alias_templates(defs);
  ASSERT_TRUE(table);
  // Starting at depth 33 is already past the cap, so even empty text fails.
  EXPECT_EQ(expand_aliases("", *table, 33).error().display(), depth);
}

TEST(AliasExpansion, ExpansionsBeyondOneMebibyteAreRefused) {
  const AliasDefinitions defs{{"big(x)", "x+x+x+x+x+x+x+x"}};
  const std::string limit = "parse error at position 0: alias template expansion is longer than 1048576 bytes";
  // k nested calls expand to L(k) = 8 (L(k-1) + 2) + 7 bytes, L(0) = 2: L(5) = 173199, L(6) = 1385615.
  EXPECT_EQ(expanded(defs, nested("big", 4)).size(), 21647u);
  EXPECT_EQ(expanded(defs, nested("big", 5)).size(), 173199u);
  EXPECT_EQ(expanded(defs, nested("big", 6)), limit);
  EXPECT_EQ(expanded(defs, nested("big", 30)), limit);  // stops early instead of building 8^30 copies
  // The size cap also holds for text without any alias call, and it is inclusive: exactly
  // kMaxAliasExpansion bytes pass unchanged, and one byte more fails.
  EXPECT_EQ(expanded(defs, std::string(kMaxAliasExpansion, '1')), std::string(kMaxAliasExpansion, '1'));
  EXPECT_EQ(expanded(defs, std::string(kMaxAliasExpansion + 1, '1')), limit);
}

TEST(AliasTemplates, DefinitionErrors) {
  // Duplicates are judged by name, ignoring case and dotted prefix, together with arity, so F(x)
  // and f(y) clash while m(x) and m(x, n) coexist in the first test. Signatures are trimmed before
  // they are echoed in messages, so " f " is reported as "f".
  const std::pair<AliasDefinitions, const char*> cases[] = {
      {{}, "alias templates cannot be empty"},
      {{{"F(x)", "x"}, {"f(y)", "y"}}, "duplicate alias template 'f' with arity 1"},
      {{{"a.F(x)", "x"}, {"b.f(y)", "y"}}, "duplicate alias template 'f' with arity 1"},
      {{{"f(x,)", "x"}}, "alias template 'f(x,)' has an empty parameter"},
      {{{"f(x, , y)", "x"}}, "alias template 'f(x, , y)' has an empty parameter"},
      {{{"f(x, x)", "x"}}, "alias template 'f(x, x)' has duplicate parameter 'x'"},
      {{{"f(1x)", "x"}}, "alias template 'f(1x)' has invalid parameter '1x'"},
      {{{"f(x-y)", "x"}}, "alias template 'f(x-y)' has invalid parameter 'x-y'"},
      {{{"(x)", "x"}}, "invalid alias template signature: (x)"},
      {{{" f ", "x"}}, "invalid alias template signature: f"},
      {{{"f(x)y", "x"}}, "invalid alias template signature: f(x)y"},
      {{{"f(x", "x"}}, "invalid alias template signature: f(x"},
      {{{"1f(x)", "x"}}, "invalid alias template name: 1f"},
      {{{"f g(x)", "x"}}, "invalid alias template name: f g"},
      {{{" (x)", "x"}}, "invalid alias template signature: (x)"},
      {{{"  ", "x"}}, "alias template signature cannot be empty"},
      {{{" f(x) ", " \n "}}, "alias template 'f(x)' body cannot be empty"},
  };
  for (const auto& [defs, message] : cases) {
    auto table = parse_alias_templates(defs);
    ASSERT_FALSE(table) << message;
    // Each error must equal the whole FactorError, position 0 included, not just its text.
    EXPECT_EQ(table.error(), FactorError::parse(0, message));
  }
  // The table is keyed by the lowercased name without its prefix, then by arity. Spaces around the
  // name, the parameters and the body are trimmed.
  auto table = parse_alias_templates({{" ns.Ma ( x , n ) ", " Mean(x, n) "}, {"ma(x)", "x"}, {"k()", "1"}});
  ASSERT_TRUE(table);
  const AliasTemplate& ma = table->at("ma").at(2);
  EXPECT_EQ(ma.name, "ma");
  EXPECT_EQ(ma.params, (std::vector<std::string>{"x", "n"}));
  EXPECT_EQ(ma.body, "Mean(x, n)");
  EXPECT_TRUE(table->at("k").at(0).params.empty());
}
