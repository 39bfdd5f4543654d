// CooperativeBuild: a shared structure built in phases by every thread that needs it, not just the first.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace lirn {

// A sequence of phases, each a parallel loop over [0, items) followed by a serial step. Any thread that
// calls run() claims chunks of the current phase until none is left and then waits for the build to
// finish, so the threads that meet an unfinished build all work on it instead of waiting for one of
// them. The serial step of a phase runs on the thread that completes the phase's last chunk.
//
// When the caller is not inside a parallel pass of the worker pool, run() also brings the pool's
// workers in, so a build met outside a pass is parallel too; unless it is a small one (run(true)),
// which costs less than waking them. The first exception thrown by a chunk or
// a step ends the build; every thread that runs or waits on it rethrows it.
class CooperativeBuild {
public:
  struct Phase {
    std::size_t items = 0;
    std::function<std::size_t()> count;  // when set, gives `items` as the phase begins
    std::size_t grain = 1;
    std::function<void(std::size_t begin, std::size_t end)> chunk;  // may run on several threads at once
    std::function<void()> finish;                                   // serial; may be empty
  };

  // `plan` is called once, by the first thread that runs the build, and returns the phases. A phase whose
  // size depends on an earlier phase sets `count`, which is called when the phase begins.
  explicit CooperativeBuild(std::function<std::vector<Phase>()> plan) : plan_(std::move(plan)) {}
  CooperativeBuild(const CooperativeBuild&) = delete;
  CooperativeBuild& operator=(const CooperativeBuild&) = delete;

  // Helps until the build is finished; rethrows its failure.
  void run(bool small = false);
  // Ends a build that has not begun with `error`, which every later run() rethrows; no effect on a build
  // that has begun.
  void abandon(std::exception_ptr error);
  bool finished() const { return done_.load(std::memory_order_acquire); }

private:
  void participate();
  void begin_phase_locked(std::size_t index);
  void fail_locked(std::exception_ptr error);

  std::function<std::vector<Phase>()> plan_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool planned_ = false;
  std::vector<Phase> phases_;
  std::size_t phase_ = 0;      // the current phase, under mutex_
  std::size_t completed_ = 0;  // items of the current phase finished, under mutex_
  // The claim cursor of the current phase: phase index in the high 16 bits, next item in the low 48.
  std::atomic<std::uint64_t> cursor_{0};
  std::atomic<bool> done_{false};
  std::exception_ptr error_;
};

}  // namespace lirn
