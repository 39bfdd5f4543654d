/*
 * Tests the expression parser through two renderings: `compile_shown` prints the root tree or the
 * error, and `show_all` prints the whole node vector. The cases cover operator precedence and
 * associativity, and comparison chains that become an And of pairwise tests sharing middle
 * operands. They also cover number and reserved-word literals, statements and variable binding,
 * error messages with code-point positions, and a nesting cap of 1000 levels that must fail
 * without deep recursion.
 */
#include <gtest/gtest.h>

#include <string>

#include "expr/compiler.h"
#include "expr/parser.h"
#include "expr_test_support.h"

using namespace lirn;
using lirn::testing::compile_shown;
using lirn::testing::TextCase;
using lirn::testing::show_all;

TEST(Parser, PrecedenceAssociativityAndChains) {
  // ** binds tighter than unary minus and groups from the right. Unary + disappears. & binds
  // tighter than |, and both bind tighter than comparisons. That is why "$a > 1 & $b > 2" parses
  // as a chain $a > (1 & $b) > 2. Its middle operand is shared by the two Gt nodes joined with
  // And.
  const TextCase cases[] = {
      {"1 + 2 * 3 - 4 / 5", "Sub(Add(1, Mul(2, 3)), Div(4, 5))"},
      {"$a - $b - $c", "Sub(Sub($a, $b), $c)"},
      {"$a / $b * $c", "Mul(Div($a, $b), $c)"},
      {"(1 + 2) * 3", "Mul(Add(1, 2), 3)"},
      {"-$x ** 2", "Negate(Power($x, 2))"},
      {"2 ** -1", "Power(2, Negate(1))"},
      {"2 ** 3 ** 2", "Power(2, Power(3, 2))"},
      {"+-+$x", "Negate($x)"},
      {"--$x", "Negate(Negate($x))"},
      {"~$a & $b", "And(Not($a), $b)"},
      {"$a | $b & $c", "Or($a, And($b, $c))"},
      {"$a & $b | $c & $d", "Or(And($a, $b), And($c, $d))"},
      {"1 + 2 > 3 | 4", "Gt(Add(1, 2), Or(3, 4))"},
      {"$a > 1 & $b > 2", "And(Gt($a, And(1, $b)), Gt(And(1, $b), 2))"},
      {"($a > 1) & ($b > 2)", "And(Gt($a, 1), Gt($b, 2))"},
      {"$a == $b == $c", "And(Eq($a, $b), Eq($b, $c))"},
      {"$a < $b > $c", "And(Lt($a, $b), Gt($b, $c))"},
      {"$a < $b < $c < $d", "And(And(Lt($a, $b), Lt($b, $c)), Lt($c, $d))"},
      {"$a >= $b != $c <= $d", "And(And(Ge($a, $b), Ne($b, $c)), Le($c, $d))"},
      {"2 * -3", "Mul(2, Negate(3))"},
      {"$x ** 2 * 3", "Mul(Power($x, 2), 3)"},
  };
  for (const auto& c : cases) EXPECT_EQ(compile_shown(c.text), c.expected) << c.text;
}

TEST(Parser, LiteralsAndReservedWords) {
  // Numbers print in shortest form: overflow becomes inf, underflow becomes 0, and leading zeros
  // are accepted. Reserved words match regardless of case. "-inf" stays a Negate node rather than
  // folding into a constant. "$$close" reads as the field close.
  const TextCase cases[] = {
      {"1.", "1"},          {".5", "0.5"},          {"1e5", "100000"},     {"1E+5", "100000"},
      {"1.e-5", "0.00001"}, {"0.1", "0.1"},         {"1e400", "inf"},      {"1e-400", "0"},
      {"007", "7"},         {"NaN", "NaN"},         {"INF", "inf"},        {"Infinity", "inf"},
      {"-inf", "Negate(inf)"}, {"True", "true"},    {"FALSE", "false"},    {"$$close", "$close"},
      {"$收盘价", "$收盘价"},
  };
  for (const auto& c : cases) EXPECT_EQ(compile_shown(c.text), c.expected) << c.text;
  // The parsed value must equal the compiler's own conversion of the same literal bit for bit.
  EXPECT_EQ(parse_number("2.2250738585072011e-308"), 2.2250738585072011e-308);
  EXPECT_EQ(parse_number("9007199254740993"), 9007199254740992.0);  // ties to even, as Python's float()
  // Trailing characters reject the whole text rather than yielding a prefix value.
  EXPECT_EQ(parse_number("1x"), std::nullopt);
}

TEST(Parser, StatementsAndVariables) {
  // Reassigning x reads its previous value. A newline ends a statement, so "$a\n+ $b" is two
  // statements, but inside parentheses a newline is allowed.
  const TextCase cases[] = {
      {"x = $close; y = x * 2; y - x", "Sub(Mul($close, 2), $close)"},
      {"x = 1; x = x + 1; x", "Add(1, 1)"},
      {"a = Mean($x, 5)\nb = a + 1", "Add(Mean($x, 5), 1)"},
      {"$a\n+ $b", "$b"},
      {"($a +\n $b)", "Add($a, $b)"},
      {"Mean = $x; Mean + Mean($x, 2)", "Add($x, Mean($x, 2))"},  // an operator name bound as a variable
      {"nan = 1; nan", "NaN"},                                    // reserved words are never read back
      {"v = 2; Ref($x, v)", "Ref($x, 2)"},                        // a variable bound to a constant is one
  };
  for (const auto& c : cases) EXPECT_EQ(compile_shown(c.text), c.expected) << c.text;


  // The whole node vector, root last: operands come before the operator that reads them, which follows
  // as soon as its right operand is complete; every use of a variable or chained operand shares one
  // node, and arguments consumed as constants leave their nodes behind, unreachable.
  const TextCase vectors[] = {
      {"x = $close; y = x * 2; y - x", "$close | 2 | Mul(#0, #1) | Sub(#2, #0)"},
      {"$a < $b < $c", "$a | $b | Lt(#0, #1) | $c | Lt(#1, #3) | And(#2, #4)"},
      {"a = $x; a + a", "$x | Add(#0, #0)"},
      {"Ref($x, -5)", "$x | 5 | Negate(#1) | Ref(#0, -5)"},
      {"($a < $b < $c) < $d", "$a | $b | Lt(#0, #1) | $c | Lt(#1, #3) | And(#2, #4) | $d | Lt(#5, #6)"},
      {"(2) ** 3 ** -(1)", "2 | 3 | 1 | Negate(#2) | Power(#1, #3) | Power(#0, #4)"},
      {"-Abs($x) ** 2", "$x | Abs(#0) | 2 | Power(#1, #2) | Negate(#3)"},
      {"~(($a)) & -(-$b)", "$a | Not(#0) | $b | Negate(#2) | Negate(#3) | And(#1, #4)"},
      {"Mean($x, 5) * -Ref($x, 1) + (1 < 2 < 3)",
       "$x | 5 | Mean(#0, 5) | $x | 1 | Ref(#3, 1) | Negate(#5) | Mul(#2, #6) | 1 | 2 | Lt(#8, #9) | 3 | "
       "Lt(#9, #11) | And(#10, #12) | Add(#7, #13)"},
      {"x = ($a + 1) * 2; y = -x ** 2; If(x > y, x, y)",
       "$a | 1 | Add(#0, #1) | 2 | Mul(#2, #3) | 2 | Power(#4, #5) | Negate(#6) | Gt(#4, #7) | If(#8, #4, #7)"},
  };
  for (const auto& v : vectors) {
    auto c = compile_expression(v.text, nullptr, nullptr);
    ASSERT_TRUE(c) << v.text;
    EXPECT_EQ(show_all(c->nodes), v.expected) << v.text;
    // Every vector must end with its root.
    EXPECT_EQ(c->root + 1, c->nodes.size()) << v.text;
  }
}

TEST(Parser, ErrorsNameTheTokenAndItsPosition) {
  // Variables are case-sensitive, so X does not define x. A newline right after a binary operator
  // is an error. Each position marks the offending token's first code point, as with the ";" at 14
  // in the last case.
  const TextCase cases[] = {
      {"X = 1; x", "parse error at position 7: undefined variable or unknown operator 'x'; use $name for field references"},
      {"close + 1", "parse error at position 0: undefined variable or unknown operator 'close'; use $name for field references"},
      {"$a +\n$b", "parse error at position 4: unexpected token: Newline"},
      {"nan($x)", "parse error at position 3: unexpected token after expression: LParen"},
      {"($x", "parse error at position 3: expected RParen, found End"},
      {"(", "parse error at position 1: unexpected token: End"},
      {")", "parse error at position 0: unexpected token: RParen"},
      {"'abc'", "parse error at position 0: string literal is only valid as an operator argument"},
      {"('abc')", "parse error at position 1: string literal is only valid as an operator argument"},
      {"Mean($x, 5,)", "parse error at position 11: unexpected token: RParen"},
      {"Mean($x 5)", "parse error at position 8: expected RParen, found Number"},
      {"Mean('a' + 1, 2)", "parse error at position 9: expected RParen, found Plus"},
      {"", "parse error at position 0: unexpected token: End"},
      {";\n;", "parse error at position 3: unexpected token: End"},
      {"x =", "parse error at position 3: unexpected token: End"},
      {"1 + * 2", "parse error at position 4: unexpected token: Star"},
      {"Foo(1 +)", "parse error at position 7: unexpected token: RParen"},  // argument errors come before the name
      {"a = = 1", "parse error at position 4: unexpected token: Eq"},
      {"$x = 1", "parse error at position 3: unexpected token after expression: Eq"},
      // The token that ends an unfinished group, call or operator names what was missing.
      {"(Abs($x)", "parse error at position 8: expected RParen, found End"},
      {"Abs(($x)", "parse error at position 8: expected RParen, found End"},
      {"Mean($x, (2)", "parse error at position 12: expected RParen, found End"},
      {"2 **", "parse error at position 4: unexpected token: End"},
      {"-~", "parse error at position 2: unexpected token: End"},
      {"$a < $b <", "parse error at position 9: unexpected token: End"},
      {"(1, 2)", "parse error at position 2: expected RParen, found Comma"},
      {"Abs(nan(1))", "parse error at position 7: expected RParen, found LParen"},
      {"If($a, , 1)", "parse error at position 7: unexpected token: Comma"},
      {"Mean('a', 'b' 3)", "parse error at position 14: expected RParen, found Number"},
      {"x = (1; x", "parse error at position 6: expected RParen, found Semicolon"},
      {"x = 1; y = x +; y", "parse error at position 14: unexpected token: Semicolon"},
  };
  for (const auto& c : cases) EXPECT_EQ(compile_shown(c.text), c.expected) << c.text;
}

// The error points at the token that opens the 1001st level. For 1001 "(" or "-" that is offset
// 1000. For "Abs(" repeated, it is that call's "(" at 4000 + 3 = 4003. For "2**" repeated, it is
// the ** at 3000 + 1 = 3001.
TEST(Parser, NestingIsCappedAtOneThousandLevels) {
  auto nested = [](std::string open, std::string inner, std::string close, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += open;
    s += inner;
    for (int i = 0; i < n; ++i) s += close;
    return s;
  };
  EXPECT_EQ(compile_shown(nested("(", "$x", ")", 1000)), "$x");
  EXPECT_EQ(compile_shown(nested("(", "$x", ")", 1001)),
            "parse error at position 1000: expression is nested more than 1000 levels deep");
  EXPECT_EQ(compile_shown(nested("-", "1", "", 1001)),
            "parse error at position 1000: expression is nested more than 1000 levels deep");
  EXPECT_EQ(compile_shown(nested("Abs(", "1", ")", 1001)),
            "parse error at position 4003: expression is nested more than 1000 levels deep");
  EXPECT_EQ(compile_shown(nested("2**", "2", "", 1001)),
            "parse error at position 3001: expression is nested more than 1000 levels deep");
  // Far deeper input still fails cleanly instead of exhausting the stack.
  EXPECT_EQ(compile_shown(nested("(", "$x", ")", 200000)),
            "parse error at position 1000: expression is nested more than 1000 levels deep");
  // Exactly 1000 nested calls must still compile.
  EXPECT_TRUE(compile_expression(nested("Abs(", "1", ")", 1000), nullptr, nullptr));
}
