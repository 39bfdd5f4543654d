// Helpers for the rolling kernel tests: series comparison that treats NaN as equal and tells -0 from +0.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/format.h"

namespace lirn::testing {

inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double Inf = std::numeric_limits<double>::infinity();

// The series as text; long ones only around row `at`.
inline std::string show(const std::vector<double>& v, std::size_t at = 0) {
  const std::size_t from = v.size() <= 12 || at < 4 ? 0 : at - 4;
  const std::size_t to = std::min(v.size(), from + 12);
  std::string s = from ? "[... " : "[";
  for (std::size_t i = from; i < to; ++i) s += (i > from ? ", " : "") + format_real(v[i]);
  return s + (to < v.size() ? " ...]" : "]");
}

// Same length and, row by row, the same bits (any NaN matches any NaN).
inline ::testing::AssertionResult same_series(const std::vector<double>& actual, const std::vector<double>& expected) {
  bool same = actual.size() == expected.size();
  std::size_t bad = 0;
  for (std::size_t i = 0; same && i < actual.size(); ++i) {
    const double a = actual[i], e = expected[i];
    same = (std::isnan(a) && std::isnan(e)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(e);
    bad = i;
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "row " << bad << ": got " << show(actual, bad) << ", expected "
                                       << show(expected, bad);
}

// Same length, NaN where expected is NaN, else within a relative tolerance.
inline ::testing::AssertionResult close_series(const std::vector<double>& actual, const std::vector<double>& expected,
                                               double tolerance) {
  bool same = actual.size() == expected.size();
  std::size_t bad = 0;
  for (std::size_t i = 0; same && i < actual.size(); ++i) {
    const double a = actual[i], e = expected[i];
    if (std::isnan(e) || std::isnan(a)) {
      same = std::isnan(a) && std::isnan(e);
    } else {
      same = a == e || std::fabs(a - e) <= tolerance * std::max(1.0, std::fabs(e));
    }
    if (!same) bad = i;
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "row " << bad << ": got " << show(actual, bad) << ", expected "
                                       << show(expected, bad);
}

}  // namespace lirn::testing
