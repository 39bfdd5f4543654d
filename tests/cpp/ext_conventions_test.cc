// The evaluate contract shared by registered operators: windows, positions, defaults, catalogue order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "common/fault.h"
#include "ext/conventions.h"
#include "ext/registration_order.h"
#include "ext_test_support.h"
#include "expr/builtin_catalogue.h"

namespace lirn::testing {
namespace {

// parse_window truncates toward zero and clamps to 2147483647, so 2.9 gives 2, 0.7 and -0.0 give
// 0, and 1e12 gives 2147483647. Negatives, NaN and infinities are refused with an argument error
// that names 'operator' and shows the value.
TEST(ParseWindow, TruncatesSaturatesAndRefusesWhatIsNotAFiniteNonNegativeNumber) {
  struct Case {
    double value;
    std::int32_t window;  // -1: refused
    std::string shown;
  };
  const Case cases[] = {
      {2.9, 2, ""},        {0.7, 0, ""},          {-0.0, 0, ""},         {1e12, 2147483647, ""},
      {2147483647.0, 2147483647, ""}, {5.0, 5, ""},
      {-1.0, -1, "-1"},    {-0.5, -1, "-0.5"},    {NaN, -1, "NaN"},      {Inf, -1, "inf"},
      {-Inf, -1, "-inf"},
  };
  for (const Case& c : cases) {
    auto w = parse_window(Value::scalar(c.value, 3));
    if (c.window >= 0) {
      ASSERT_TRUE(w.has_value()) << c.value;
      EXPECT_EQ(*w, c.window) << c.value;
    } else {
      ASSERT_FALSE(w.has_value()) << c.value;
      EXPECT_EQ(w.error(), FactorError::argument("operator", "window must be a finite non-negative number, got " + c.shown));
    }
  }
  // A series gives its first row; an empty array fails as the read does.
  EXPECT_EQ(*parse_window(Value::from_vec({3.5, 9.0})), 3);
  // The read error of an empty array passes through unchanged, and a boolean true reads as 1.
  EXPECT_EQ(parse_window(Value::from_vec({})).error().display(),
            "evaluation error: index 0 out of bounds for array of length 0");
  EXPECT_EQ(*parse_window(Value::bool_scalar(true, 2)), 1);
}

TEST(OperatorArgs, ReadsByPositionWithDefaultsAndFaultsOnAMissingPosition) {
  const Value values[] = {Value::from_vec({1.0, 2.0}), Value::scalar(4.5, 2), Value::from_bool_vec(std::vector<std::uint8_t>{1, 0})};
  const OperatorArgs args(values);
  // A number array is read in place; anything else becomes an owned column.
  const Series x = args.series(0);
  // The same data pointer shows that no column was built for the number array.
  EXPECT_EQ(x.values().data(), values[0].array().data());
  const Series repeated = args.series(1), truths = args.series(2);
  EXPECT_EQ(std::vector<double>(repeated.values().begin(), repeated.values().end()), (std::vector<double>{4.5, 4.5}));
  EXPECT_EQ(std::vector<double>(truths.values().begin(), truths.values().end()), (std::vector<double>{1.0, 0.0}));
  EXPECT_EQ(*args.scalar(2), 1.0);
  EXPECT_EQ(*args.window(1), 4);
  EXPECT_EQ(*args.scalar_or(1, 9.0), 4.5);
  EXPECT_EQ(*args.scalar_or(3, 9.0), 9.0);
  EXPECT_EQ(*args.window_or(7, 14), 14);
  // Runs a read that must throw and checks the fault text.
  auto missing = [&](auto read, const char* text) {
    try {
      read();
      ADD_FAILURE() << "no fault";
    } catch (const InternalFault& f) {
      EXPECT_STREQ(f.what(), text);
    }
  };
  missing([&] { (void)args.series(3); }, "index out of bounds: the len is 3 but the index is 3");
  missing([&] { (void)args.window(5); }, "index out of bounds: the len is 3 but the index is 5");
  missing([&] { (void)OperatorArgs({}).scalar(0); }, "index out of bounds: the len is 0 but the index is 0");
  missing([&] { (void)x.at(2); }, "index out of bounds: the len is 2 but the index is 2");
}

// Registered operators take values by position, and extra arguments are ignored. A series window
// uses its first row, so $n gives 2, and a fractional window is truncated. A string argument takes
// no position, so TSZScore('x', $v, 2) equals TSZScore($v, 2). A missing position surfaces as an
// evaluation error naming the key 'tszscore', while a bad window gives parse_window's argument
// error.
TEST(EvaluateContract, ArgumentsComeByPositionAndFailuresNameTheMatchedOperator) {
  const FactorData data = instrument({0, 1, 2, 3}, {{"x", {1.0, 4.0, 2.0, 8.0}}, {"v", {3.0, 1.0, 2.0, 5.0}},
                                                    {"n", {2.0, 9.0, 9.0, 9.0}}, {"e", {NaN, NaN, NaN, NaN}}});
  const Outcome reference = run("TSZScore($x, 2)", data);
  ASSERT_EQ(reference.error, "");
  struct Case {
    std::string text;
    std::string same_as;  // another text with the same values, or empty
    std::string error;    // or the error text
  };
  const Case cases[] = {
      {"TSZScore($x, 2, 7)", "TSZScore($x, 2)", ""},
      {"TSZScore($x, $n)", "TSZScore($x, 2)", ""},
      {"TSZScore('x', $v, 2)", "TSZScore($v, 2)", ""},
      {"lib.ops.TSZSCORE($x, 2.9)", "TSZScore($x, 2)", ""},
      {"CSExp(0) * $x", "$x", ""},
      {"TSZScore($x)", "", "evaluation error: operator 'tszscore' panicked: index out of bounds: the len is 1 but the index is 1"},
      {"a.b.TsZscore()", "", "evaluation error: operator 'tszscore' panicked: index out of bounds: the len is 0 but the index is 0"},
      {"TSZScore($x, -2)", "", "argument error in operator: window must be a finite non-negative number, got -2"},
      {"TSZScore($x, $e)", "", "argument error in operator: window must be a finite non-negative number, got NaN"},
      {"CSFillNa($x, $x / 0 * 0)", "$x", ""},
  };
  for (const Case& c : cases) {
    const Outcome got = run(c.text, data);
    if (!c.error.empty()) {
      EXPECT_EQ(got.error, c.error) << c.text;
      continue;
    }
    expect_values(got, run(c.same_as, data).values, c.text);
  }
  // CSExp(1) fills every row with e; passing true selects single precision.
  expect_values(run("CSExp(1)", data), std::vector<double>(4, std::exp(1.0)), "CSExp(1)");
  // Single precision still gives double-precision results.
  expect_values(run("CSExp(1)", data, true), std::vector<double>(4, std::exp(1.0)), "single precision");
}

// Look-back and look-ahead come only from the arguments. TSZScore's window of 20 adds nothing, and
// TSXyRsquare over Ref 2 and Ref -4 gives (2, 4) whatever its window.
TEST(EvaluateContract, RegisteredOperatorsAddNoWindowOfTheirOwn) {
  struct Case {
    std::string text;
    std::int32_t look_back, look_ahead;
  };
  const Case cases[] = {
      {"TSZScore($x, 20)", 0, 0},
      {"TSZScore(Ref($x, 3), 20)", 3, 0},
      {"TSXyRsquare(Ref($x, 2), Ref($x, -4), 9)", 2, 4},
      {"CSExtFeature('close')", 0, 0},
  };
  for (const Case& c : cases) {
    auto expr = compile_expression(c.text, &full_registry(), nullptr);
    ASSERT_TRUE(expr.has_value()) << c.text;
    EXPECT_EQ(expr->look_back, c.look_back) << c.text;
    EXPECT_EQ(expr->look_ahead, c.look_ahead) << c.text;
  }
}

// CSTanh gives the same values whether or not a panel holding a second instrument is passed.
TEST(EvaluateContract, CsOperatorsSeeOnlyTheirOwnInstrument) {
  const FactorData a = series({1.0, 2.0, 3.0});
  Panel panel;
  panel.emplace("A", a);
  panel.emplace("B", series({100.0, -5.0, 7.0}));
  auto expr = compile_expression("CSTanh($x)", &full_registry(), nullptr);
  ASSERT_TRUE(expr.has_value());
  auto with = evaluate(*expr, a, &panel, false);
  auto without = evaluate(*expr, a, nullptr, false);
  ASSERT_TRUE(with && without);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(with->at(i), without->at(i));
}

// infos lists the registered rows in reversed registration_order, keeping only names some family
// registers. Each name appears once across families, none shares a key with a builtin, each has a
// factory, and the 156 order entries have distinct keys.
TEST(Catalogue, RegisteredRowsFollowTheOneOrderReversedBeforeTheBuiltins) {
  const auto order = registration_order();
  std::set<std::string_view> present;
  for (FamilyRecords family : operator_families()) {
    for (const OperatorRegistration& r : family()) EXPECT_TRUE(present.insert(r.name).second) << r.name;
  }
  std::vector<std::string> want;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (present.count(*it)) want.emplace_back(*it);
  }
  const OperatorRegistry& reg = full_registry();
  const std::size_t builtins = builtin_catalogue().size();
  ASSERT_EQ(reg.infos.size(), want.size() + builtins);
  std::set<std::string> builtin_keys;
  for (const CatalogueRow& row : builtin_catalogue()) builtin_keys.insert(operator_key(row.name));
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(reg.infos[i].name, want[i]);
    EXPECT_FALSE(builtin_keys.count(operator_key(want[i]))) << want[i];
    EXPECT_NE(reg.get_factory(want[i]), nullptr) << want[i];
  }
  std::set<std::string> keys;
  for (std::string_view name : order) EXPECT_TRUE(keys.insert(operator_key(name)).second) << name;
  EXPECT_EQ(order.size(), 156u);
}

// With every family present, 156 registered rows plus 63 builtin rows make 219, and the registered
// types split as 82 + 52 + 16 + 6 = 156.
TEST(Catalogue, EveryOperatorIsRegisteredOnce) {
  if (operator_families().size() < 12) GTEST_SKIP() << "operator families still to land";
  const OperatorRegistry& reg = full_registry();
  ASSERT_EQ(reg.infos.size(), 219u);
  EXPECT_EQ(reg.infos.front().name, "TSRollingArgMax");
  EXPECT_EQ(reg.infos[155].name, "TSVwap");
  std::map<std::string, int> types;
  for (std::size_t i = 0; i < 156; ++i) ++types[reg.infos[i].type];
  EXPECT_EQ(types, (std::map<std::string, int>{{"ts", 82}, {"talib", 52}, {"cs", 16}, {"pair", 6}}));
}

}  // namespace
}  // namespace lirn::testing
