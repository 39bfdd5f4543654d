/*
 * Checks two ordering kernels against a plain stable sort of row positions. positions_by_value
 * must put -0.0 before 0.0, and positions_by_equal_value must treat the two zeros as equal; both
 * keep equal values in row order. The inputs are a few hand-made cases (empty, one value, signed
 * zeros, infinities) plus generated series at each size. The generated series have wide spreads,
 * many ties, values apart only in their low bits, all-equal runs, and clusters with far outliers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "kernels/sort_order.h"

namespace lirn {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Positions by value, equal values by position; -0.0 before 0.0 unless zeros_equal.
std::vector<std::uint32_t> stable_order(const std::vector<double>& values, bool zeros_equal) {
  std::vector<std::uint32_t> order(values.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const double x = values[a], y = values[b];
    // Ties are broken only by sign, and only when zeros_equal is false: a negative-signed value
    // sorts before an equal positive one. Under zeros_equal, -0.0 and 0.0 are left to stable_sort
    // and keep their positions, so {0.0, -0.0} stays as rows 0, 1.
    return x < y || (!zeros_equal && x == y && std::signbit(x) && !std::signbit(y));
  });
  return order;
}

TEST(SortOrder, PositionsByValueAreTheStableOrder) {
  std::mt19937_64 rng(3);
  std::vector<std::vector<double>> cases = {{}, {2.0}, {0.0, -0.0, 0.0, -0.0}, {kInf, -kInf, 1.0, kInf, -1e308}};
  for (std::size_t n : {47u, 48u, 49u, 1023u, 1024u, 5000u}) {
    std::vector<double> spread(n), ties(n), close(n), equal(n, 3.5);
    for (std::size_t i = 0; i < n; ++i) {
      spread[i] = std::ldexp(static_cast<double>(rng() % 2000) - 1000.0, static_cast<int>(rng() % 40) - 20);
      ties[i] = static_cast<double>(rng() % 7) - 3.0;  // many equal values, zeros of both signs
      if (ties[i] == 0.0 && rng() % 2 == 0) ties[i] = -0.0;
      close[i] = 1.0 + static_cast<double>(rng() % 64) * std::numeric_limits<double>::epsilon();  // low bits only
    }
    // Most values equal in their high bits, apart in their low ones, beside a few far away.
    std::vector<double> clustered(n);
    for (std::size_t i = 0; i < n; ++i) {
      clustered[i] = i % 97 == 0 ? 1e12 + static_cast<double>(rng() % 5)
                                 : 1.0 + static_cast<double>(rng() % 5000) * std::numeric_limits<double>::epsilon();
    }
    cases.insert(cases.end(), {spread, ties, close, equal, clustered});
  }
  for (const auto& values : cases) {
    const auto got = positions_by_value(values);
    // The kernel's result is copied into a vector so it compares with EXPECT_EQ, and the streamed
    // size tells which case failed.
    EXPECT_EQ(std::vector<std::uint32_t>(got.begin(), got.end()), stable_order(values, false)) << values.size();
    std::vector<std::uint32_t> equal_zeros;
    positions_by_equal_value(values, equal_zeros);
    EXPECT_EQ(equal_zeros, stable_order(values, true)) << values.size() << " values, zeros equal";
  }
}

}  // namespace
}  // namespace lirn
