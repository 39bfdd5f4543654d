// Large uninitialised buffers, kept for reuse when released: mapping fresh pages costs more than writing them.
#pragma once
#include <cstddef>
#include <memory>
#include <type_traits>

namespace lirn {

// A block of at least `bytes` bytes (64-byte aligned), uninitialised. Blocks of 1 MiB and more come from
// a process-wide pool: when the last owner lets go, the block goes back to the pool while the pool holds
// less than its cap, else back to the system. A thread of the pool's own marks the pages of the blocks it
// keeps free for the system to reclaim under pressure once they have been idle a fifth of a second;
// neither the releasing nor the taking thread waits for that. Thread-safe.
std::shared_ptr<void> take_buffer(std::size_t bytes);

// take_buffer for n values of a trivial type T, left uninitialised.
template <class T>
std::shared_ptr<T[]> take_array(std::size_t n) {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
  std::shared_ptr<void> block = take_buffer(n * sizeof(T));
  T* values = static_cast<T*>(block.get());
  return std::shared_ptr<T[]>(std::move(block), values);
}

}  // namespace lirn
