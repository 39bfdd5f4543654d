/*
 * Runs a CooperativeBuild. The first participant calls the plan under the mutex, and
 * begin_phase_locked opens the first nonempty phase. Every participant then claims grains of items
 * by compare-and-swap on the packed cursor. The thread whose chunk completes a phase runs its
 * finish and opens the next, while threads that find nothing left wait on changed_ until the phase
 * moves or the build ends. Failures go through fail_locked, which keeps the first error and wakes
 * every waiter.
 */
#include "eval/cooperative_build.h"

#include <algorithm>

#include "common/thread_pool.h"

namespace lirn {

namespace {
constexpr unsigned kPhaseShift = 48;
// Low 48 bits of the cursor: the next unclaimed item of the current phase.
constexpr std::uint64_t kItemMask = (std::uint64_t{1} << kPhaseShift) - 1;
}  // namespace

void CooperativeBuild::run(bool small) {
  if (!done_.load(std::memory_order_acquire)) {
    // Inside a pass, or for a small build, only this thread helps; otherwise parallel_for_ranges
    // sends participate to the pool's workers as well.
    if (small || in_parallel_pass()) {
      participate();
    } else {
      parallel_for_ranges(pool_size(), 1, [this](std::size_t, std::size_t) { participate(); });
    }
  }
  // error_ is written under the mutex, so it is read under it too.
  std::lock_guard lock(mutex_);
  if (error_) std::rethrow_exception(error_);
}

void CooperativeBuild::abandon(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  // Once planned_ is set a participant has already taken the plan, so abandoning is ignored.
  if (planned_) return;
  planned_ = true;
  plan_ = nullptr;
  fail_locked(std::move(error));
}

void CooperativeBuild::fail_locked(std::exception_ptr error) {
  if (!error_) error_ = std::move(error);  // phases_ stays: other threads may still run a chunk
  done_.store(true, std::memory_order_release);
  changed_.notify_all();
}

void CooperativeBuild::begin_phase_locked(std::size_t index) {
  // Phases with zero items are skipped, but their finish still runs, in order: with items 0 then
  // 5, phase 0's finish runs, then phase 1 opens with the cursor at 1 << 48.
  for (; index < phases_.size(); ++index) {
    if (phases_[index].count) phases_[index].items = phases_[index].count();
    if (phases_[index].items > 0) {
      phase_ = index;
      completed_ = 0;
      cursor_.store(static_cast<std::uint64_t>(index) << kPhaseShift, std::memory_order_release);
      changed_.notify_all();
      return;
    }
    if (phases_[index].finish) phases_[index].finish();
  }
  phases_.clear();  // drops whatever the steps captured
  done_.store(true, std::memory_order_release);
  changed_.notify_all();
}

void CooperativeBuild::participate() {
  std::unique_lock lock(mutex_);
  if (!planned_) {
    planned_ = true;
    try {
      phases_ = plan_();
      plan_ = nullptr;
      begin_phase_locked(0);
    } catch (...) {
      fail_locked(std::current_exception());
    }
  }
  while (!done_.load(std::memory_order_acquire)) {
    const std::size_t phase = phase_;
    const std::size_t items = phases_[phase].items;
    const std::size_t grain = std::max<std::size_t>(1, phases_[phase].grain);
    const auto* chunk = &phases_[phase].chunk;
    lock.unlock();
    bool exhausted = false;
    for (;;) {
      std::uint64_t cursor = cursor_.load(std::memory_order_acquire);
      // A cursor stamped with another phase means the items, grain and chunk copied above are
      // stale.
      if ((cursor >> kPhaseShift) != phase) break;  // the phase moved on
      const std::size_t begin = cursor & kItemMask;
      if (begin >= items) {
        exhausted = true;
        break;
      }
      const std::size_t end = std::min(items, begin + grain);
      // Claims [begin, end) only if no thread moved the cursor since the load; a failed exchange
      // retries with the reloaded value.
      if (!cursor_.compare_exchange_weak(cursor, (static_cast<std::uint64_t>(phase) << kPhaseShift) | end,
                                         std::memory_order_acq_rel)) {
        continue;
      }
      std::exception_ptr error;
      try {
        (*chunk)(begin, end);
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard guard(mutex_);
      // Another thread has ended the build, so this chunk's count, and any error from it, are
      // dropped.
      if (done_.load(std::memory_order_relaxed)) break;
      if (error) {
        fail_locked(error);
        break;
      }
      completed_ += end - begin;
      // Only one thread can bring completed_ up to items, so finish runs once per phase.
      if (completed_ == items) {
        try {
          if (phases_[phase].finish) phases_[phase].finish();
          begin_phase_locked(phase + 1);
        } catch (...) {
          fail_locked(std::current_exception());
        }
        break;
      }
    }
    lock.lock();
    if (exhausted) {
      changed_.wait(lock, [&] { return done_.load(std::memory_order_relaxed) || phase_ != phase; });
    }
  }
}

}  // namespace lirn
