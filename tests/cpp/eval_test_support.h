// Shared helpers of the evaluation tests: instruments built by hand, compiling and evaluating a text.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/dates.h"
#include "data/factor_data.h"
#include "eval/evaluate.h"
#include "eval/evaluator.h"
#include "expr/compiler.h"
#include "expr/registry.h"

namespace lirn::testing {

inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double Inf = std::numeric_limits<double>::infinity();

// Day d after 1970-01-01.
inline DateTime day(std::int64_t d) { return DateTime::from_nanos(d * 86'400'000'000'000); }

// An instrument with the given days and fields (every field as long as the days).
inline FactorData instrument(std::vector<std::int64_t> days, std::vector<std::pair<std::string, std::vector<double>>> fields) {
  std::vector<DateTime> dates;
  for (auto d : days) dates.push_back(day(d));
  FieldMap map;
  for (auto& [name, column] : fields) map.emplace(name, std::move(column));
  auto data = FactorData::create(std::move(dates), std::move(map));
  if (!data) ADD_FAILURE() << data.error().display();
  return std::move(*data);
}

// An instrument on days 0 .. n-1 with the one field x.
inline FactorData series(std::vector<double> x) {
  std::vector<std::int64_t> days;
  for (std::size_t i = 0; i < x.size(); ++i) days.push_back(static_cast<std::int64_t>(i));
  return instrument(std::move(days), {{"x", std::move(x)}});
}

inline CompiledExpr compile(const std::string& text, const OperatorRegistry& registry) {
  auto expr = compile_expression(text, &registry, nullptr);
  if (!expr) ADD_FAILURE() << text << ": " << expr.error().display();
  return std::move(*expr);
}
inline CompiledExpr compile(const std::string& text) {
  static const OperatorRegistry empty = OperatorRegistry::build(false);
  return compile(text, empty);
}

// The root's value for one instrument.
inline Result<Value> value_of(const CompiledExpr& expr, const FactorData& data, const Panel* workspace = nullptr,
                              bool single_precision = false) {
  EvalContext ctx(data, workspace, expr.nodes.size(), single_precision);
  return eval_node(expr.nodes.nodes(), expr.root, ctx);
}

// Same bits, except that every NaN equals every NaN.
inline bool same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

inline void expect_column(const Result<OutputColumn>& got, const std::vector<double>& want, const std::string& what) {
  ASSERT_TRUE(got.has_value()) << what << ": " << got.error().display();
  ASSERT_EQ(got->size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_TRUE(same(got->at(i), want[i])) << what << " row " << i << ": got " << got->at(i) << ", want " << want[i];
  }
}

}  // namespace lirn::testing
