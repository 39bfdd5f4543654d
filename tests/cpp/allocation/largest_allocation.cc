/*
 * Replaces every global operator new and delete so that allocations go through malloc or
 * posix_memalign and every deallocation goes through free. While recording is on, the size of each
 * request raises one shared atomic maximum. A LargestAllocation resets that maximum and turns
 * recording on when built, and turns recording off when destroyed; bytes() reads the maximum at
 * any time. The two atomics are shared by all instances, so overlapping instances share one reset,
 * and the first destructor ends recording for all of them.
 */
#include "allocation/largest_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_recording{false};
std::atomic<std::size_t> g_largest{0};

// Raises g_largest to size with a compare-exchange loop, so allocations made at once on several
// threads can only increase it. A failed exchange reloads seen into the loop, which ends once seen
// is at least size.
void record(std::size_t size) {
  if (!g_recording.load(std::memory_order_relaxed)) return;
  std::size_t seen = g_largest.load(std::memory_order_relaxed);
  while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
  }
}

// Every allocation function below comes here and every deallocation function goes to free, so that
// the pairs match whichever form the standard library or a sanitizer's runtime would have chosen.
void* allocate(std::size_t size, std::size_t alignment) noexcept {
  // The size is recorded before zero becomes one, so a zero-byte new reports 0. Turning zero into
  // one avoids a null result from malloc(0), which allocate_or_throw would otherwise turn into
  // bad_alloc.
  record(size);
  if (size == 0) size = 1;
  // malloc meets ordinary alignments itself; larger ones, such as the 64 of the test's Wide type,
  // go to posix_memalign. free releases that memory too, which lets every delete form share one
  // body.
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  void* p = nullptr;
  return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

// The throwing forms of new wrap this; the nothrow forms call allocate directly and return null on
// failure.
void* allocate_or_throw(std::size_t size, std::size_t alignment) {
  if (void* p = allocate(size, alignment)) return p;
  throw std::bad_alloc();
}

constexpr std::size_t kPlain = alignof(std::max_align_t);

}  // namespace

namespace lirn::testing {

// The maximum is reset before recording starts, so an earlier scope's maximum never leaks into
// this one.
LargestAllocation::LargestAllocation() {
  g_largest = 0;
  g_recording = true;
}
LargestAllocation::~LargestAllocation() { g_recording = false; }
std::size_t LargestAllocation::bytes() const { return g_largest.load(); }

}  // namespace lirn::testing

// GCC cannot tell that these delete functions pair with the malloc of the replaced new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) { return allocate_or_throw(n, kPlain); }
void* operator new[](std::size_t n) { return allocate_or_throw(n, kPlain); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, kPlain); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, kPlain); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate_or_throw(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate_or_throw(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, static_cast<std::size_t>(a));
}

// Each delete form ignores the size and alignment it is given and calls free, which matches both
// malloc and posix_memalign.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
