// Shared helpers of the registered-operator tests: the full registry, and a text evaluated for one instrument.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval_test_support.h"
#include "ext/registration_order.h"

namespace lirn::testing {

// The process registry with every registered operator and the built-ins.
inline const OperatorRegistry& full_registry() {
  static const OperatorRegistry reg = [] {
    register_extension_operators();
    return OperatorRegistry::build(true);
  }();
  return reg;
}

// The root's values for the instrument, or the display text of the error (compile or evaluation).
struct Outcome {
  std::vector<double> values;
  std::string error;
};

inline Outcome run(const std::string& text, const FactorData& data, bool single_precision = false) {
  auto expr = compile_expression(text, &full_registry(), nullptr);
  if (!expr) return {{}, expr.error().display()};
  auto column = evaluate(*expr, data, nullptr, single_precision);
  if (!column) return {{}, column.error().display()};
  std::vector<double> out(column->size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = column->at(i);
  return {out, {}};
}

// Checks the values row by row (NaN equal to NaN), with an absolute tolerance `tol` (0 for bits).
inline void expect_values(const Outcome& got, const std::vector<double>& want, const std::string& what,
                          double tol = 0.0) {
  ASSERT_EQ(got.error, "") << what;
  ASSERT_EQ(got.values.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const double g = got.values[i], w = want[i];
    const bool ok = tol == 0.0 ? same(g, w) : (std::isnan(w) ? std::isnan(g) : std::fabs(g - w) <= tol);
    EXPECT_TRUE(ok) << what << " row " << i << ": got " << g << ", want " << w;
  }
}

}  // namespace lirn::testing
