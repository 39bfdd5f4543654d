// Stores that do not read the cache line they write: for large buffers written once, where fetching
// every line before writing it would double the memory traffic.
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace lirn {

// Writes one 4- or 8-byte value past the caches. A thread's streamed stores become visible to other
// threads after its finish_streaming().
template <class T>
inline void stream_store(T* at, const T& value) {
  static_assert((sizeof(T) == sizeof(long long) || sizeof(T) == sizeof(int)) && std::is_trivially_copyable_v<T>);
#if defined(__x86_64__)
  if constexpr (sizeof(T) == sizeof(long long)) {
    long long bits;
    std::memcpy(&bits, &value, sizeof bits);
    _mm_stream_si64(reinterpret_cast<long long*>(at), bits);
  } else {
    int bits;
    std::memcpy(&bits, &value, sizeof bits);
    _mm_stream_si32(reinterpret_cast<int*>(at), bits);
  }
#else
  *at = value;
#endif
}

// Fills [first, last) with value past the caches.
template <class T>
inline void stream_fill(T* first, T* last, const T& value) {
  for (; first != last; ++first) stream_store(first, value);
}

inline void finish_streaming() {
#if defined(__x86_64__)
  _mm_sfence();
#endif
}

}  // namespace lirn
