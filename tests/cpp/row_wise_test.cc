// Which compiled expressions read only their own row.
#include <gtest/gtest.h>

#include "eval/row_wise.h"
#include "expr/compiler.h"
#include "expr_test_support.h"

namespace lirn {
namespace {

TEST(RowWise, ElementWiseGraphsOnly) {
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
    EXPECT_EQ(reads_own_row_only(c->nodes.nodes(), c->root), own_row) << text;
  }
}

TEST(RowWise, OnlyTheNodesBelowTheAskedOne) {
  // The input of a cross-section root reads its own row; the root does not.
  auto c = compile_expression("CSRank($close / $open)", &testing::test_registry(), nullptr);
  ASSERT_TRUE(c.has_value());
  EXPECT_FALSE(reads_own_row_only(c->nodes.nodes(), c->root));
  EXPECT_TRUE(reads_own_row_only(c->nodes.nodes(), c->root - 1));
  EXPECT_FALSE(reads_own_row_only(c->nodes.nodes(), static_cast<NodeId>(c->nodes.nodes().size())));
}

}  // namespace
}  // namespace lirn
