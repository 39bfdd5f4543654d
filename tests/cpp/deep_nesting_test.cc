// Expressions nested to the 1000-level cap compile and evaluate on a thread with a small stack.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "eval_test_support.h"
#include "expr/parser.h"

namespace lirn {
namespace {

using testing::instrument;

constexpr std::size_t kSmallStack = 512 * 1024;

// Runs `work` to its end on a new thread whose stack holds `bytes`. A stack overflow kills the process.
void run_with_stack(std::size_t bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&work)), 0);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

std::string repeat(const std::string& piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// `open` n times, the innermost text, then `close` n times.
std::string nested(const std::string& open, const std::string& inner, const std::string& close, std::size_t n) {
  return repeat(open, n) + inner + repeat(close, n);
}

// Three instruments over four days, so that cross-section operators see a real cross-section.
Panel small_panel() {
  Panel panel;
  panel.emplace("a", instrument({0, 1, 2, 3}, {{"x", {1.0, -2.0, 3.0, 0.5}}}));
  panel.emplace("b", instrument({0, 1, 2, 3}, {{"x", {4.0, 0.25, -1.0, 2.0}}}));
  panel.emplace("c", instrument({0, 1, 2, 3}, {{"x", {-3.0, 5.0, 0.0, 1.5}}}));
  return panel;
}

struct DeepCase {
  std::string name;
  std::string text;
  // The value expected for every row of instrument `a`, from its x; null: only that it evaluates.
  std::function<double(double)> expected;
};

std::vector<DeepCase> deep_cases() {
  const std::size_t n = kMaxNesting;
  auto same = [](double x) { return x; };
  return {
      {"parentheses", nested("(", "$x", ")", n), same},
      {"abs", nested("Abs(", "$x", ")", n), [](double x) { return std::fabs(x); }},
      {"mean", nested("Mean(", "$x", ", 1)", n), same},
      {"unary minus", repeat("-", n) + "$x", same},
      {"mixed prefixes", repeat("-~", n / 2) + "$x", nullptr},
      {"right-nested binary", nested("$x - (", "$x", ")", n), same},  // x - (x - (... x)): an even count gives x
      {"right-nested comparisons", nested("1 < (", "$x", ")", n), nullptr},
      {"if", nested("If($x > 100, 0, ", "$x", ")", n), same},
      {"power", repeat("1 ** ", n) + "$x", [](double) { return 1.0; }},
      {"cross-section over deep nesting", "CSRank(" + nested("Abs(", "$x", ")", n - 1) + ")", nullptr},
      {"cross-section deep inside", nested("Abs(", "CSMean(" + nested("-", "$x", "", n - 2) + ")", ")", 1), nullptr},
      {"cross-section chain", nested("CSRank(" + repeat("Abs(", 9), "$x", repeat(")", 10), n / 10), nullptr},
      {"statements", "y = " + nested("(", "$x", ")", n) + "\nz = " + nested("Abs(", "y", ")", n) + "\nz - y",
       [](double x) { return std::fabs(x) - x; }},
      {"call arguments", nested("Greater($x, ", "$x", ")", n), same},
  };
}

TEST(DeepNesting, ExpressionsAtTheCapCompileAndEvaluateOnASmallStack) {
  const Panel panel = small_panel();
  const OperatorRegistry registry = OperatorRegistry::build(false);
  const FactorData& a = panel.at("a");
  for (const DeepCase& c : deep_cases()) {
    std::string failure;
    std::vector<double> got;
    run_with_stack(kSmallStack, [&] {
      auto expr = compile_expression(c.text, &registry, nullptr);
      if (!expr) {
        failure = "compile: " + expr.error().display();
        return;
      }
      for (const auto& [symbol, data] : panel) {
        auto column = evaluate(*expr, data, &panel, false);
        if (!column) {
          failure = "evaluate " + symbol + ": " + column.error().display();
          return;
        }
        if (&data != &a) continue;
        for (std::size_t i = 0; i < column->size(); ++i) got.push_back(column->at(i));
      }
    });
    ASSERT_EQ(failure, "") << c.name;
    ASSERT_EQ(got.size(), a.rows()) << c.name;
    if (!c.expected) continue;
    const auto x = a.get_field("x").value();
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.expected(x[i])) << c.name << " row " << i;
  }
}

TEST(DeepNesting, OneLevelPastTheCapIsAParseErrorAtItsOpeningToken) {
  // Each case: the text nested one level too deep, and the code point where level 1001 opens.
  const std::size_t n = kMaxNesting + 1;
  const std::string message = "expression is nested more than 1000 levels deep";
  const struct {
    std::string text;
    std::size_t pos;
  } cases[] = {
      {nested("(", "$x", ")", n), 1000},
      {nested("Mean(", "$x", ", 2)", n), 5 * 1000 + 4},
      {nested("$x - (", "$x", ")", n), 6 * 1000 + 5},
      {repeat("-~", n) + "$x", 1000},
      {"y = 1; " + nested("If(y, ", "$x", ", 1)", n), 7 + 6 * 1000 + 2},
      {repeat("$x ** -", n) + "$x", 7 * 500 + 3},
  };
  const OperatorRegistry registry = OperatorRegistry::build(false);
  for (const auto& c : cases) {
    run_with_stack(kSmallStack, [&] {
      auto expr = compile_expression(c.text, &registry, nullptr);
      ASSERT_FALSE(expr) << c.text.substr(0, 40);
      EXPECT_EQ(expr.error(), FactorError::parse(c.pos, message)) << c.text.substr(0, 40);
    });
  }
}

TEST(DeepNesting, AliasBodiesThatExpandIntoDeepNestingCompile) {
  // The parameter arrives parenthesised: 1 + 2 * 499 levels.
  const AliasDefinitions aliases{{"wrap(v)", nested("-(", "v", ")", 499)}};
  const OperatorRegistry registry = OperatorRegistry::build(false);
  run_with_stack(kSmallStack, [&] {
    auto expr = compile_expression("wrap($x)", &registry, &aliases);
    ASSERT_TRUE(expr) << expr.error().display();
    auto column = evaluate(*expr, instrument({0, 1}, {{"x", {-2.0, 3.0}}}), nullptr, false);
    ASSERT_TRUE(column) << column.error().display();
    EXPECT_EQ(column->float_values(), (std::vector<double>{2.0, -3.0}));
    EXPECT_TRUE(compile_expression("Abs(wrap($x))", &registry, &aliases));  // exactly at the cap
    // The expansion itself recurses once per nested call, up to its own limit of 32 calls.
    EXPECT_TRUE(compile_expression(nested("Abs(", "$x", ")", 32), &registry, &aliases));
  });
}

}  // namespace
}  // namespace lirn
