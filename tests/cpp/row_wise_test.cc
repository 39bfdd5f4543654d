// Which compiled expressions read only their own row, and their evaluation over runs of rows.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "eval/evaluate.h"
#include "eval/row_wise.h"
#include "eval_test_support.h"
#include "expr/compiler.h"
#include "expr_test_support.h"

namespace lirn {
namespace {

TEST(RowWise, ElementWiseGraphsOnly) {
  // Each case pairs an expression with whether it reads only its own row. Ref with lag 0 and Mean
  // over one row still count as reading other rows, and so do cross-section operators, even when
  // they are wrapped in an element-wise one.
  const std::pair<const char*, bool> cases[] = {
      {"$close", true},
      {"1", true},
      {"$close / $open - 1", true},
      {"If(($close > $open) & Not($volume == 0), Log(Abs($close)), -Sqrt($open))", true},
      {"r = $close - $open; Sign(r) * r", true},
      {"Ref($close, 0)", false},
      {"$close - Ref($close, 1)", false},
      {"Mean($close, 1) + 1", false},
      {"CSRank($close)", false},
      {"Abs(CSRank($close))", false},
      {"$close + ChangeInstrument('X', $close)", false},
  };
  for (const auto& [text, own_row] : cases) {
    auto c = compile_expression(text, &testing::test_registry(), nullptr);
    ASSERT_TRUE(c.has_value()) << text << ": " << c.error().display();
    // The check is asked about a node id within the compiled node list; here that id is the root.
    EXPECT_EQ(reads_own_row_only(c->nodes.nodes(), c->root), own_row) << text;
  }
}

TEST(RowWise, OnlyTheNodesBelowTheAskedOne) {
  // The input of a cross-section root reads its own row; the root does not.
  auto c = compile_expression("CSRank($close / $open)", &testing::test_registry(), nullptr);
  ASSERT_TRUE(c.has_value());
  EXPECT_FALSE(reads_own_row_only(c->nodes.nodes(), c->root));
  // Here root - 1 is the division feeding CSRank, and that subgraph on its own is element-wise.
  EXPECT_TRUE(reads_own_row_only(c->nodes.nodes(), c->root - 1));
  // An id one past the end of the node list yields false rather than failing.
  EXPECT_FALSE(reads_own_row_only(c->nodes.nodes(), static_cast<NodeId>(c->nodes.nodes().size())));
}

TEST(RowProgram, SameBitsAsTheEvaluatorInBothPrecisions) {
  // Rows long enough for several blocks, with NaN, infinities, signed zeros, negatives, values past the
  // float range and ties between the two fields.
  const double special[] = {testing::NaN, testing::Inf, -testing::Inf, 0.0, -0.0, -2.5, 1e-320, 3e38, 4e38, 1.0, 7.0};
  std::vector<double> x, y;
  std::uint64_t state = 7;
  // A linear congruential step; the top 53 bits divided by 2^53 give a value in [0, 1), which is
  // scaled to [-10, 10).
  for (int i = 0; i < 700; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const double r = static_cast<double>(state >> 11) / 9007199254740992.0 * 20.0 - 10.0;
    x.push_back(i % 5 == 0 ? special[(i / 5) % std::size(special)] : r);
    // Every fifth x and every seventh y is a special value. Every third remaining y copies x, to
    // make ties between the fields, and the rest are -r / 3.
    y.push_back(i % 7 == 0 ? special[(i / 7) % std::size(special)] : (i % 3 == 0 ? x.back() : -r / 3));
  }
  // Day numbers are simply the row numbers, so the data is one instrument with one row per day.
  const FactorData data = testing::instrument([&] {
    std::vector<std::int64_t> days;
    for (std::size_t i = 0; i < x.size(); ++i) days.push_back(static_cast<std::int64_t>(i));
    return days;
  }(), {{"x", x}, {"y", y}});
  const char* texts[] = {
      "$x",
      "2.5",
      "True",
      "$x + $y - $x * $y / 3",
      "$x * $x",
      "Power($x, $y) + Power(Abs($x), 0.5)",
      "Greater($x, $y) - Less($x, 1) + Greater(2, $y)",
      "Log($x) + Log1p($y) + Exp($x / 8) + Sqrt($y)",
      "-$x + Abs($y) * Sign($x - $y)",
      "($x > $y) + ($x >= 1) * 2 + ($x < $y) * 4 + ($x <= 0) * 8 + ($x == $y) * 16 + ($x != $y) * 32",
      "($x > 0) & ($y < 0) | Not($x)",
      "If($x > $y, $x, $y * 2)",
      "If($x, $y > 0, $x < 0)",
      "If(Not($y), 1, $x)",
      "$X + $$y",
      "a = $x / $y; b = a * a - a; If(b > a, Log(Abs(b)), -Sqrt(Abs(a))) + a",
      "$x + $x + $x + $x + $x + $x + $x + $x + $x + $x + $x + $x + $x + $x + $x + $x + $y",
  };
  // Each expression is compiled and evaluated with the same precision flag, once for each value.
  for (const bool single : {false, true}) {
    for (const char* text : texts) {
      const CompiledExpr c = testing::compile(text);
      auto program = RowProgram::compile(c.nodes.nodes(), c.root, single);
      ASSERT_TRUE(program.has_value()) << text;
      auto want = evaluate(c, data, nullptr, single);
      ASSERT_TRUE(want.has_value()) << text << ": " << want.error().display();
      std::vector<const double*> inputs;
      // The input pointers follow the order of program->fields(), which is how run matches columns
      // to field slots.
      for (const std::string& field : program->fields()) inputs.push_back(data.get_field(field)->data());
      // Runs of several lengths, each from its own offset, the scratch kept between them.
      std::vector<double> got(x.size()), scratch;
      // Run lengths grow as 1, 4, 13, 40, 121, 364, 1093, starting at offsets 0, 1, 5, 18, 58, 179
      // and 543, and the last run is cut to the 157 rows left. Reusing scratch across runs checks
      // that run does not depend on fresh scratch.
      for (std::size_t from = 0, len = 1; from < x.size(); from += len, len = len * 3 + 1) {
        const std::size_t n = std::min(len, x.size() - from);
        std::vector<const double*> run;
        for (const double* input : inputs) run.push_back(input + from);
        program->run(run, std::span(got).subspan(from, n), scratch);
      }
      for (std::size_t i = 0; i < x.size(); ++i) {
        // Comparing bits means the NaN payload and the sign of zero must match the full evaluator
        // as well.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(want->at(i)))
            << text << (single ? " (single)" : "") << " row " << i << ": " << got[i] << " vs " << want->at(i);
      }
    }
  }
}

TEST(RowProgram, MoreSlotsThanTheStackTableHolds) {
  // Forty fields live at once (each product waits for the sum of all of them).
  std::vector<std::pair<std::string, std::vector<double>>> fields;
  std::string sum, products;
  // Every field enters the sum and is read again in a product afterwards, so all forty values stay
  // live together and need more slots than the program's stack table.
  for (int f = 0; f < 40; ++f) {
    const std::string name = "f" + std::to_string(f);
    // Four rows per field; row 2 is NaN in all of them, so NaN propagates through the whole
    // product.
    fields.emplace_back(name, std::vector<double>{f * 0.5, -1.0 * f, testing::NaN, f + 0.25});
    sum += (f ? " + $" : "$") + name;
    products += " * ($" + name + " - 1)";
  }
  const FactorData data = testing::instrument({0, 1, 2, 3}, fields);
  const CompiledExpr c = testing::compile("(" + sum + ")" + products);
  auto program = RowProgram::compile(c.nodes.nodes(), c.root, false);
  ASSERT_TRUE(program.has_value());
  std::vector<const double*> inputs;
  for (const std::string& field : program->fields()) inputs.push_back(data.get_field(field)->data());
  std::vector<double> got(4), scratch;
  // One run over all four rows, starting from an empty scratch vector.
  program->run(inputs, got, scratch);
  auto want = evaluate(c, data, nullptr, false);
  ASSERT_TRUE(want.has_value());
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(want->at(i))) << i;
}

TEST(RowProgram, NamesEachFieldOnceAndRefusesOtherRows) {
  // $x, $X and $$y name only x and y, so the repeated and differently written references must
  // collapse into one entry each.
  const CompiledExpr c = testing::compile("$x * $X + $$y - $x");
  auto program = RowProgram::compile(c.nodes.nodes(), c.root, false);
  ASSERT_TRUE(program.has_value());
  EXPECT_EQ(program->fields(), (std::vector<std::string>{"x", "y"}));
  for (const char* text : {"Ref($x, 1)", "$x - Mean($x, 2)", "CSRank($x)"}) {
    const CompiledExpr other = testing::compile(text);
    // Compiling a graph that reads other rows yields no program instead of a program that only
    // sees its own row.
    EXPECT_FALSE(RowProgram::compile(other.nodes.nodes(), other.root, false).has_value()) << text;
  }
}

}  // namespace
}  // namespace lirn
