#include "eval/cooperative_build.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "common/thread_pool.h"

namespace lirn {
namespace {

// Phase 1 fills squares, its step sizes phase 2, phase 2 sums prefixes: the later phase must see the
// earlier one complete, and every item runs exactly once whichever threads join.
struct SquaresBuild {
  std::vector<long> squares;
  std::vector<long> prefix;
  std::atomic<int> runs{0};
  long total = 0;
  CooperativeBuild build{[this] {
    std::vector<CooperativeBuild::Phase> phases(2);
    squares.assign(5000, 0);
    phases[0].items = squares.size();
    phases[0].grain = 7;
    phases[0].chunk = [this](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) squares[i] = static_cast<long>(i * i);
      runs.fetch_add(static_cast<int>(e - b));
    };
    phases[0].finish = [this] {
      total = std::accumulate(squares.begin(), squares.end(), 0L);
      prefix.assign(squares.size() / 100, 0);
    };
    phases[1].count = [this] { return prefix.size(); };
    phases[1].chunk = [this](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) prefix[i] = std::accumulate(squares.begin(), squares.begin() + i * 100, 0L);
    };
    return phases;
  }};
};

TEST(CooperativeBuild, PhasesRunOnceInOrderWhoeverJoins) {
  // Joined from outside a pass (the pool is brought in) and from many workers of a pass at once.
  for (int outside = 0; outside < 2; ++outside) {
    auto b = std::make_unique<SquaresBuild>();
    if (outside == 1) {
      b->build.run();
    } else {
      parallel_for(64, [&](std::size_t) { b->build.run(); });
    }
    EXPECT_TRUE(b->build.finished());
    EXPECT_EQ(b->runs.load(), 5000);
    long expected = 0;
    for (long i = 0; i < 5000; ++i) expected += i * i;
    EXPECT_EQ(b->total, expected);
    ASSERT_EQ(b->prefix.size(), 50u);
    EXPECT_EQ(b->prefix[49], std::accumulate(b->squares.begin(), b->squares.begin() + 4900, 0L));
  }
}

TEST(CooperativeBuild, FailureReachesEveryCaller) {
  CooperativeBuild build([] {
    std::vector<CooperativeBuild::Phase> phases(1);
    phases[0].items = 100;
    phases[0].chunk = [](std::size_t b, std::size_t) {
      if (b == 37) throw std::runtime_error("boom");
    };
    return phases;
  });
  std::atomic<int> thrown{0};
  parallel_for(16, [&](std::size_t) {
    try {
      build.run();
    } catch (const std::runtime_error&) {
      thrown.fetch_add(1);
    }
  });
  EXPECT_EQ(thrown.load(), 16);
  EXPECT_THROW(build.run(), std::runtime_error);
}

}  // namespace
}  // namespace lirn
