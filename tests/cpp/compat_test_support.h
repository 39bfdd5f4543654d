// Shared helpers of the compatibility operator tests: tables of cases over one instrument with fields x and y.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ext_test_support.h"

namespace lirn::testing {

struct Case {
  const char* text;
  std::vector<double> x;
  std::vector<double> want;
  std::vector<double> y = {};  // defaults to zeros as long as x
  double tolerance = 0;        // 0: bit for bit
};

inline Outcome run_xy(const std::string& text, const std::vector<double>& x, std::vector<double> y) {
  if (y.empty()) y.assign(x.size(), 0.0);
  std::vector<std::int64_t> days;
  for (std::size_t i = 0; i < x.size(); ++i) days.push_back(static_cast<std::int64_t>(i));
  return run(text, instrument(days, {{"x", x}, {"y", y}}));
}

inline void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) expect_values(run_xy(c.text, c.x, c.y), c.want, c.text, c.tolerance);
}

// Each text fails over x = 1, 2, 3 with the display text given.
inline void run_error_cases(const std::vector<std::pair<const char*, std::string>>& cases) {
  for (const auto& [text, display] : cases) EXPECT_EQ(run_xy(text, {1, 2, 3}, {}).error, display) << text;
}

}  // namespace lirn::testing
