#include "arrow/buffer_pool.h"

#include <pthread.h>
#include <sys/mman.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace lirn {
namespace {

constexpr std::size_t kPooledFrom = std::size_t{1} << 20;
constexpr std::size_t kPageBytes = 4096;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Most bytes the pool keeps while nobody uses them.
constexpr std::size_t kPoolCap = std::size_t{1} << 30;
// How long a kept block waits before its pages are marked free.
constexpr std::chrono::milliseconds kAdviseAfter{200};

// Released blocks are kept for the next taker; a thread of the pool's own marks the pages of each block
// left idle for kAdviseAfter free for the system to reclaim under pressure. That advice costs a system
// call per block (a fraction of a millisecond for tens of megabytes), which neither the releasing nor the
// taking thread waits for, and which a block taken again soon (call after call) never needs; a block
// under advice is not handed out.
class BufferPool {
public:
  BufferPool() { pthread_atfork(lock_for_fork, unlock_after_fork, reset_in_child); }

  // A free block of capacity in [bytes, bytes + bytes / 4], or a fresh mapping.
  void* take(std::size_t capacity) {
    {
      std::lock_guard lock(mutex_);
      for (auto it = free_.lower_bound(capacity); it != free_.end() && it->first <= capacity + capacity / 4; ++it) {
        if (it->second.advising) continue;
        if (!it->second.advised) --unadvised_;
        void* block = it->second.block;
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
    std::unique_lock lock(mutex_);
    if (kept_ + capacity <= kPoolCap) {
      if (!advisor_running_) advisor_running_ = start_advisor();
      if (advisor_running_) {
        free_.emplace(capacity, Idle{block, std::chrono::steady_clock::now()});
        kept_ += capacity;
        ++unadvised_;
        work_.notify_one();
        return;
      }
      // No thread to advise it: the block is advised here, then kept.
      lock.unlock();
      madvise(block, capacity, MADV_FREE);
      lock.lock();
      if (kept_ + capacity <= kPoolCap) {
        free_.emplace(capacity, Idle{block, std::chrono::steady_clock::now(), true});
        kept_ += capacity;
        return;
      }
    }
    lock.unlock();
    munmap(block, capacity);
  }

private:
  struct Idle {
    void* block;
    std::chrono::steady_clock::time_point released;
    bool advised = false;   // its pages are marked free
    bool advising = false;  // the advisor works on it: not to be handed out
  };

  bool start_advisor() {
    try {
      std::thread([this] { advise_loop(); }).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  void advise_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return unadvised_ > 0; });
      // The block released longest ago among those not advised, once it has been idle long enough.
      auto it = free_.end();
      for (auto e = free_.begin(); e != free_.end(); ++e) {
        if (!e->second.advised && !e->second.advising && (it == free_.end() || e->second.released < it->second.released))
          it = e;
      }
      if (it == free_.end()) {  // not reached: every unadvised block is counted
        unadvised_ = 0;
        continue;
      }
      if (const auto due = it->second.released + kAdviseAfter; std::chrono::steady_clock::now() < due) {
        work_.wait_until(lock, due);  // or until a release or a take changes the blocks
        continue;
      }
      it->second.advising = true;
      lock.unlock();
      madvise(it->second.block, it->first, MADV_FREE);
      lock.lock();
      // take() passes over a block under advice: the entry is still there.
      it->second.advising = false;
      it->second.advised = true;
      --unadvised_;
    }
  }

  // A child made by fork() has no advisor: the block under advice in the parent is an unadvised one
  // there, and the next release starts a new advisor.
  static void lock_for_fork();
  static void unlock_after_fork();
  static void reset_in_child();

  std::mutex mutex_;
  std::condition_variable work_;
  std::multimap<std::size_t, Idle> free_;  // by capacity
  std::size_t kept_ = 0;
  std::size_t unadvised_ = 0;
  bool advisor_running_ = false;
};

BufferPool& pool() {
  static BufferPool* instance = new BufferPool();  // never destroyed: blocks may outlive static destruction
  return *instance;
}

void BufferPool::lock_for_fork() { pool().mutex_.lock(); }
void BufferPool::unlock_after_fork() { pool().mutex_.unlock(); }
void BufferPool::reset_in_child() {
  BufferPool& p = pool();
  new (&p.mutex_) std::mutex;
  new (&p.work_) std::condition_variable;
  for (auto& [capacity, idle] : p.free_) idle.advising = false;
  p.advisor_running_ = false;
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
