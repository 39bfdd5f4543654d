// Helpers for the rolling kernel tests: generated series with ties and gaps, and series comparison that
// treats NaN as equal and tells -0 from +0.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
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

// Integers in [-4, 4] with NaN runs, signed zeros and, when asked, infinities: many ties.
inline std::vector<double> tie_series(std::size_t n, std::uint64_t seed, bool infinities) {
  std::mt19937_64 gen(seed);
  std::uniform_int_distribution<int> pick(0, 99);
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    const int p = pick(gen);
    if (p < 8) {
      // a NaN run of up to 6 rows
      const std::size_t len = 1 + static_cast<std::size_t>(pick(gen) % 6);
      for (std::size_t k = 0; k < len && i < n; ++k) v[i++] = NaN;
      --i;
    } else if (p < 16) {
      v[i] = p % 2 ? -0.0 : 0.0;
    } else if (infinities && p < 18) {
      v[i] = p % 2 ? Inf : -Inf;
    } else {
      v[i] = static_cast<double>(p % 9 - 4);
    }
  }
  return v;
}

// Reals around an offset with NaN runs: for the statistics compared within a tolerance.
inline std::vector<double> real_series(std::size_t n, std::uint64_t seed, double offset) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_int_distribution<int> pick(0, 99);
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = pick(gen) < 10 ? NaN : offset + normal(gen);
  return v;
}

}  // namespace lirn::testing
