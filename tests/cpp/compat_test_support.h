// Shared helpers of the compatibility operator tests: a registry of that family alone, tables of cases.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "eval_test_support.h"
#include "ext/registration_order.h"

namespace lirn::testing {


// A registry holding the compatibility family alone.
inline const OperatorRegistry& compat_registry() {
  static const OperatorRegistry registry = [] {
    static std::vector<RegistrationNode> nodes(compat_registrations().size());
    static std::atomic<RegistrationNode*> list{nullptr};
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      nodes[i].registration = &compat_registrations()[i];
      submit_registration(nodes[i], list);
    }
    return OperatorRegistry::from_list(list.load());
  }();
  return registry;
}

struct Case {
  const char* text;
  std::vector<double> x;
  std::vector<double> want;
  std::vector<double> y = {};  // defaults to zeros as long as x
  double tolerance = 0;        // 0: bit for bit
};

inline Result<OutputColumn> run_text(const std::string& text, const std::vector<double>& x, std::vector<double> y) {
  if (y.empty()) y.assign(x.size(), 0.0);
  std::vector<std::int64_t> days;
  for (std::size_t i = 0; i < x.size(); ++i) days.push_back(static_cast<std::int64_t>(i));
  const FactorData data = instrument(days, {{"x", x}, {"y", y}});
  return evaluate(compile(text, compat_registry()), data, nullptr, false);
}

inline void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const auto got = run_text(c.text, c.x, c.y);
    if (c.tolerance == 0) {
      expect_column(got, c.want, c.text);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().display();
    ASSERT_EQ(got->size(), c.want.size()) << c.text;
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      if (std::isnan(c.want[i])) {
        EXPECT_TRUE(std::isnan(got->at(i))) << c.text << " row " << i << ": got " << got->at(i);
      } else {
        EXPECT_NEAR(got->at(i), c.want[i], c.tolerance) << c.text << " row " << i;
      }
    }
  }
}

struct ErrorCase {
  const char* text;
  FactorError::Kind kind;
  std::string display;
};

inline void run_errors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    const auto got = run_text(c.text, {1, 2, 3}, {});
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().kind(), c.kind) << c.text;
    EXPECT_EQ(got.error().display(), c.display) << c.text;
  }
}

}  // namespace lirn::testing
