#include "arrow/buffer_pool.h"

#include <sys/mman.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <new>

namespace lirn {
namespace {

constexpr std::size_t kPooledFrom = std::size_t{1} << 20;
constexpr std::size_t kPageBytes = 4096;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Most bytes the pool keeps while nobody uses them.
constexpr std::size_t kPoolCap = std::size_t{1} << 30;

class BufferPool {
public:
  // A free block of capacity in [bytes, bytes + bytes / 4], or a fresh mapping.
  void* take(std::size_t capacity) {
    {
      std::lock_guard lock(mutex_);
      auto it = free_.lower_bound(capacity);
      if (it != free_.end() && it->first <= capacity + capacity / 4) {
        void* block = it->second;
        kept_ -= it->first;
        free_.erase(it);
        return block;
      }
    }
    void* block = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    // Buffers are written at scattered places (one run per instrument): huge pages spare the address
    // translation a miss per run.
    if (capacity >= kHugePage) madvise(block, capacity, MADV_HUGEPAGE);  // advice only
    return block;
  }

  void give_back(void* block, std::size_t capacity) {
    madvise(block, capacity, MADV_FREE);
    {
      std::lock_guard lock(mutex_);
      if (kept_ + capacity <= kPoolCap) {
        free_.emplace(capacity, block);
        kept_ += capacity;
        return;
      }
    }
    munmap(block, capacity);
  }

private:
  std::mutex mutex_;
  std::multimap<std::size_t, void*> free_;  // by capacity
  std::size_t kept_ = 0;
};

BufferPool& pool() {
  static BufferPool* instance = new BufferPool();  // never destroyed: blocks may outlive static destruction
  return *instance;
}

}  // namespace

std::shared_ptr<void> take_buffer(std::size_t bytes) {
  if (bytes < kPooledFrom) {
    void* block = std::aligned_alloc(64, (bytes + 63) / 64 * 64 + 64);
    if (block == nullptr) throw std::bad_alloc();
    return std::shared_ptr<void>(block, [](void* p) { std::free(p); });
  }
  const std::size_t capacity = (bytes + kPageBytes - 1) / kPageBytes * kPageBytes;
  void* block = pool().take(capacity);
  return std::shared_ptr<void>(block, [capacity](void* p) { pool().give_back(p, capacity); });
}

}  // namespace lirn
