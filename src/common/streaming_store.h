// Stores that do not read the cache line they write: for large buffers written once, where fetching
// every line before writing it would double the memory traffic.
#pragma once
#include <cstddef>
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

// Fills [first, last) with value past the caches: single values up to a 16-byte boundary, then 16 bytes
// per store.
template <class T>
inline void stream_fill(T* first, T* last, const T& value) {
#if defined(__x86_64__)
  constexpr std::uintptr_t kVector = 16;
  for (; first != last && reinterpret_cast<std::uintptr_t>(first) % kVector != 0; ++first) stream_store(first, value);
  {
    __m128i lanes;
    if constexpr (sizeof(T) == sizeof(long long)) {
      long long bits;
      std::memcpy(&bits, &value, sizeof bits);
      lanes = _mm_set1_epi64x(bits);
    } else {
      int bits;
      std::memcpy(&bits, &value, sizeof bits);
      lanes = _mm_set1_epi32(bits);
    }
    constexpr std::ptrdiff_t kPerVector = kVector / sizeof(T);
    for (; last - first >= kPerVector; first += kPerVector) _mm_stream_si128(reinterpret_cast<__m128i*>(first), lanes);
  }
#endif
  for (; first != last; ++first) stream_store(first, value);
}

inline void finish_streaming() {
#if defined(__x86_64__)
  _mm_sfence();
#endif
}

}  // namespace lirn
