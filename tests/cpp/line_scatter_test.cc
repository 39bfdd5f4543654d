// Runs scattered to many places of one block: whole lines and the lines lanes share, past the caches.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/line_scatter.h"
#include "common/streaming_store.h"

namespace lirn {
namespace {

TEST(LineScatter, EveryLaneEndsUpWholeWhateverTheBlocksAlignment) {
  // Lanes of 0 to 40 slots side by side; the lanes alternate between two writers (two tasks sharing
  // the lines where their lanes meet), each lane written in runs of 1 to 11 values, all lanes in turn.
  const std::vector<std::uint64_t> sizes = {5, 0, 17, 1, 40, 8, 9, 3, 16, 7, 33, 2};
  constexpr double kGuard = -1.0;
  for (std::size_t phase = 0; phase < 8; ++phase) {
    std::uint64_t total = 0;
    for (const auto s : sizes) total += s;
    alignas(64) static double storage[512];
    std::fill(std::begin(storage), std::end(storage), kGuard);
    double* block = storage + 8 + phase;  // 8-byte aligned, `phase` slots into a line
    std::vector<std::uint64_t> start, next;
    for (std::uint64_t at = 0; const auto s : sizes) {
      start.push_back(at);
      at += s;
    }
    next = start;
    std::vector<double> pending(2 * sizes.size() * LineScatter<double>::kLine);
    LineScatter<double> writers[2] = {LineScatter<double>(block, pending.data()),
                                      LineScatter<double>(block, pending.data() + pending.size() / 2)};
    std::uint64_t state = phase + 1;
    for (bool more = true; more;) {
      more = false;
      for (std::size_t l = 0; l < sizes.size(); ++l) {
        const std::uint64_t left = start[l] + sizes[l] - next[l];
        if (left == 0) continue;
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const std::uint64_t n = std::min<std::uint64_t>(left, 1 + (state >> 60) % 11);
        std::vector<double> run;
        for (std::uint64_t k = 0; k < n; ++k) run.push_back(static_cast<double>(l * 1000 + (next[l] - start[l]) + k));
        writers[l % 2].write(l, start[l], next[l], run.data(), n);
        next[l] += n;
        more = true;
      }
    }
    for (std::size_t l = 0; l < sizes.size(); ++l) writers[l % 2].flush(l, start[l], next[l]);
    finish_streaming();
    for (std::size_t l = 0; l < sizes.size(); ++l) {
      for (std::uint64_t k = 0; k < sizes[l]; ++k) {
        ASSERT_EQ(block[start[l] + k], static_cast<double>(l * 1000 + k)) << "phase " << phase << " lane " << l << " slot " << k;
      }
    }
    for (double* p = storage; p < block; ++p) ASSERT_EQ(*p, kGuard) << "phase " << phase;
    for (double* p = block + total; p < std::end(storage); ++p) ASSERT_EQ(*p, kGuard) << "phase " << phase;
  }
}

}  // namespace
}  // namespace lirn
