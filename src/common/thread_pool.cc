#include "common/thread_pool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace lirn {

namespace {

thread_local bool t_in_pass = false;

struct PassGuard {
  bool previous = t_in_pass;
  PassGuard() { t_in_pass = true; }
  ~PassGuard() { t_in_pass = previous; }
};

// One parallel pass: the shared cursor, the joined workers and the first failure.
struct Job {
  std::size_t n = 0;
  std::size_t grain = 1;
  const std::function<void(std::size_t, std::size_t)>* body = nullptr;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::exception_ptr error;
  int active = 0;  // workers inside run(), guarded by the pool mutex

  void run() {
    PassGuard guard;
    while (!failed.load(std::memory_order_relaxed)) {
      const std::size_t begin = next.fetch_add(grain, std::memory_order_relaxed);
      if (begin >= n) break;
      const std::size_t end = std::min(n, begin + grain);
      try {
        (*body)(begin, end);
      } catch (...) {
        std::lock_guard lock(error_mutex);
        if (!error) error = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
      }
    }
  }
};

class Pool {
public:
  explicit Pool(std::size_t threads) {
    workers_.reserve(threads > 0 ? threads - 1 : 0);
    for (std::size_t i = 1; i < threads; ++i) workers_.emplace_back([this] { worker_loop(); });
  }

  std::size_t size() const { return workers_.size() + 1; }

  void run(Job& job) {
    // One pass at a time; a second caller (another Python thread) waits for its turn.
    std::lock_guard serial(submit_mutex_);
    {
      std::lock_guard lock(mutex_);
      current_ = &job;
      ++generation_;
    }
    wake_.notify_all();
    job.run();
    std::unique_lock lock(mutex_);
    current_ = nullptr;
    done_.wait(lock, [&] { return job.active == 0; });
  }

  // Left to leak at exit: workers may still sleep on the condition variable.
  ~Pool() = delete;

private:
  void worker_loop() {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return generation_ != seen; });
      seen = generation_;
      Job* job = current_;
      if (job == nullptr) continue;
      ++job->active;
      lock.unlock();
      job->run();
      lock.lock();
      if (--job->active == 0) done_.notify_all();
    }
  }

  std::mutex submit_mutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  Job* current_ = nullptr;
  std::uint64_t generation_ = 0;
  std::vector<std::thread> workers_;
};

std::size_t configured_size() {
  if (const char* env = std::getenv("LIRN_NUM_THREADS")) {
    char* end = nullptr;
    const long v = std::strtol(env, &end, 10);
    if (end != env && *end == '\0' && v > 0) return static_cast<std::size_t>(std::min(v, 1024L));
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? hw : 1;
}

// The pool is created on first use. A child process made by fork() has none of the parent's
// worker threads, so it forgets the parent's pool (leaking it) and makes its own when needed.
std::atomic<Pool*> g_pool{nullptr};
alignas(std::mutex) unsigned char g_create_mutex_storage[sizeof(std::mutex)];
std::mutex* g_create_mutex = new (g_create_mutex_storage) std::mutex;

void forget_pool_in_child() {
  g_pool.store(nullptr);
  g_create_mutex = new (g_create_mutex_storage) std::mutex;
  t_in_pass = false;
}

Pool& global_pool() {
  Pool* pool = g_pool.load(std::memory_order_acquire);
  if (pool != nullptr) return *pool;
  std::lock_guard lock(*g_create_mutex);
  pool = g_pool.load(std::memory_order_acquire);
  if (pool == nullptr) {
    static std::once_flag atfork_once;
    std::call_once(atfork_once, [] { pthread_atfork(nullptr, nullptr, forget_pool_in_child); });
    pool = new Pool(configured_size());
    g_pool.store(pool, std::memory_order_release);
  }
  return *pool;
}

}  // namespace

std::size_t pool_size() { return global_pool().size(); }

bool in_parallel_pass() { return t_in_pass; }

void parallel_for_ranges(std::size_t n, std::size_t grain,
                         const std::function<void(std::size_t, std::size_t)>& body) {
  if (n == 0) return;
  if (grain == 0) grain = 1;
  if (t_in_pass || n <= grain) {
    PassGuard guard;
    body(0, n);
    return;
  }
  Pool& pool = global_pool();
  if (pool.size() == 1) {
    PassGuard guard;
    body(0, n);
    return;
  }
  Job job;
  job.n = n;
  job.grain = grain;
  job.body = &body;
  pool.run(job);
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace lirn
