// Large buffers: usable over their whole size, handed out again once released, one owner at a time.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "arrow/buffer_pool.h"
#include "arrow/export_array.h"

namespace lirn {
namespace {

TEST(BufferPoolTest, ReleasedLargeBlocksAreReusedAndEverySizeIsWritable) {
  for (std::size_t bytes : {std::size_t{0}, std::size_t{1}, std::size_t{100}, std::size_t{3} << 20}) {
    auto block = take_buffer(bytes);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.get()) % 64, 0u);
    std::memset(block.get(), 0xab, bytes);
  }
  const std::size_t bytes = (std::size_t{5} << 20) + 12;
  void* first = nullptr;
  {
    auto block = take_buffer(bytes);
    first = block.get();
  }
  auto again = take_buffer(bytes - 100);
  EXPECT_EQ(again.get(), first);
  auto other = take_buffer(bytes);  // the pooled block is in use: a new one
  EXPECT_NE(other.get(), first);
}

// Blocks go back to the pool and out again at once while the pool's own thread advises the idle ones:
// no block is handed to two owners, and each keeps what its owner wrote.
TEST(BufferPoolTest, BlocksReleasedAndTakenAtOnceByManyThreadsKeepTheirOwnersData) {
  constexpr std::size_t kBytes = std::size_t{2} << 20;
  std::vector<std::thread> threads;
  std::atomic<int> clashes{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        auto block = take_buffer(kBytes + 4096 * static_cast<std::size_t>(round % 3));
        auto* words = static_cast<std::uint64_t*>(block.get());
        const std::uint64_t mark = static_cast<std::uint64_t>(t) << 32 | static_cast<std::uint64_t>(round);
        for (std::size_t i = 0; i < kBytes / 8; i += 512) words[i] = mark;
        std::this_thread::yield();
        for (std::size_t i = 0; i < kBytes / 8; i += 512)
          if (words[i] != mark) clashes.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(clashes.load(), 0);
}

TEST(BufferPoolTest, WorksInAForkedChild) {
  constexpr std::size_t kBytes = std::size_t{3} << 20;
  { auto warm = take_buffer(kBytes); }  // the parent's pool holds a block and has its advisor
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    bool kept = true;
    for (int round = 0; round < 20; ++round) {
      auto block = take_buffer(kBytes);
      std::memset(block.get(), round, kBytes);
      kept = kept && static_cast<unsigned char*>(block.get())[kBytes - 1] == round;
    }
    _exit(kept ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(BufferPoolTest, ExportedBufferLivesUntilTheConsumerReleasesIt) {
  auto buffer = ExportBuffer<double>::uninitialised(300'000);
  for (std::size_t i = 0; i < buffer.size; ++i) buffer.span()[i] = static_cast<double>(i);
  ArrowArray out{};
  ExportArray::float64(std::move(buffer)).export_to(&out);
  ASSERT_EQ(out.length, 300'000);
  const auto* values = static_cast<const double*>(out.buffers[1]);
  EXPECT_EQ(values[0], 0.0);
  EXPECT_EQ(values[299'999], 299'999.0);
  out.release(&out);
  EXPECT_EQ(out.release, nullptr);
}

}  // namespace
}  // namespace lirn
