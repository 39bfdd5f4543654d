// Rolling kernels given a window far beyond the series allocate by the series' length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <vector>

#include "allocation/largest_allocation.h"
#include "kernels/rolling.h"
#include "rolling_test_support.h"

using namespace lirn;
using namespace lirn::testing;
using V = std::vector<double>;

// A huge window on a short series allocates by the series, and gives the expanding results where the
// statistic does not depend on the window's length.
TEST(RollingReference, HugeWindowAllocatesBySeriesLength) {
  const V v = tie_series(1000, 9, false);
  const V y = real_series(1000, 10, 1.0);
  constexpr std::int32_t huge = INT32_MAX;
  const struct {
    const char* name;
    std::function<V(std::int32_t)> run;
    bool same_as_expanding;
  } cases[] = {
      {"sum", [&](std::int32_t w) { return rolling_sum_mean(v, w, true); }, true},
      {"count", [&](std::int32_t w) { return rolling_count(v, w); }, true},
      {"var", [&](std::int32_t w) { return rolling_var_std(y, w, true); }, false},
      {"ddof", [&](std::int32_t w) { return rolling_var_ddof(y, w, 1); }, true},
      {"max", [&](std::int32_t w) { return rolling_max_min(v, w, true); }, true},
      {"argmin", [&](std::int32_t w) { return rolling_arg_extreme(v, w, false); }, true},
      {"rank", [&](std::int32_t w) { return rolling_rank(v, w); }, true},
      {"median", [&](std::int32_t w) { return rolling_quantile(v, w, 0.5); }, true},
      {"corr", [&](std::int32_t w) { return rolling_corr(v, y, w); }, true},
      {"cov", [&](std::int32_t w) { return rolling_cov(v, y, w); }, true},
      {"skew", [&](std::int32_t w) { return rolling_skew(y, w); }, true},
      {"kurt", [&](std::int32_t w) { return rolling_kurt(y, w); }, true},
      {"mad", [&](std::int32_t w) { return rolling_mad(y, w); }, true},
      {"wma", [&](std::int32_t w) { return rolling_wma(y, w); }, true},
      {"slope", [&](std::int32_t w) { return rolling_slope(y, w); }, false},
      {"rsquare", [&](std::int32_t w) { return rolling_rsquare(y, w); }, false},
  };
  for (const auto& c : cases) {
    V huge_result;
    {
      const LargestAllocation largest;
      huge_result = c.run(huge);
      // The result, plus work buffers of at most five doubles a row (the ranked window).
      EXPECT_LE(largest.bytes(), 5 * 8 * 1000u) << c.name;
    }
    if (c.same_as_expanding) {
      EXPECT_TRUE(same_series(huge_result, c.run(0))) << c.name;
    }
  }
}

// The replaced functions pair in every form, including the nothrow and aligned ones that
// std::stable_sort and over-aligned types reach, and each form is measured.
TEST(LargestAllocation, EveryFormIsMeasuredAndPairs) {
  struct alignas(64) Wide {
    double lanes[8];
  };
  {
    const LargestAllocation largest;
    ::operator delete(::operator new(100));
    EXPECT_EQ(largest.bytes(), 100u);
    ::operator delete(::operator new(200, std::nothrow), std::nothrow);
    EXPECT_EQ(largest.bytes(), 200u);
    delete[] new (std::nothrow) char[300];
    EXPECT_EQ(largest.bytes(), 300u);
    Wide* w = new Wide[10];
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(w) % 64, 0u);
    delete[] w;
    EXPECT_GE(largest.bytes(), 640u);
  }
  std::vector<int> v(10000, 1);
  const LargestAllocation during_sort;
  std::stable_sort(v.begin(), v.end());  // takes its buffer with the nothrow new
  EXPECT_GT(during_sort.bytes(), 0u);
}
