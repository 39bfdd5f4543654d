// Large buffers: usable over their whole size, and handed out again once released.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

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
