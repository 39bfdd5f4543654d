// LineScatter: writes runs of 8-byte values to many places of one block at once (one growing run per
// lane), whole 64-byte lines past the caches; the partial line at each lane's end waits until it fills.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "common/fault.h"
#include "common/streaming_store.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace lirn {

// Copies one 64-byte line to a 64-byte aligned destination without reading the destination's line:
// a line written whole past the caches costs one transfer instead of a fetch and a write-back.
inline void stream_line(void* to, const void* from) {
#if defined(__x86_64__) && defined(__AVX__)
  auto* d = static_cast<__m256i*>(to);
  const auto* s = static_cast<const __m256i_u*>(from);
  _mm256_stream_si256(d, _mm256_loadu_si256(s));
  _mm256_stream_si256(d + 1, _mm256_loadu_si256(s + 1));
#elif defined(__x86_64__)
  auto* d = static_cast<__m128i*>(to);
  const auto* s = static_cast<const __m128i_u*>(from);
  for (int k = 0; k < 4; ++k) _mm_stream_si128(d + k, _mm_loadu_si128(s + k));
#else
  std::memcpy(to, from, 64);
#endif
}

// Lane l writes the slots [start, end) of the block, a run at a time, in order; the caller keeps each
// lane's start and its next slot. Every line that lies whole inside a lane's slots is written past the
// caches. The lines a lane shares with its neighbours (at its start and, after flush, at its end) are
// written a value at a time past the caches: such a store writes its own bytes alone, so that two
// writers (two lanes, two threads) may share a line, and it does not fetch the line first (a block's
// shared lines, one or two per lane, are as many misses otherwise, each one waited for). A lane's values
// reach the block when their line fills or at flush; other threads see them after the writing thread's
// finish_streaming().
template <class T>
class LineScatter {
  static_assert(sizeof(T) == 8 && std::is_trivially_copyable_v<T>);

public:
  static constexpr std::size_t kLine = 8;  // values per 64-byte line

  // pending: the caller's room for the open lines, kLine values per lane.
  LineScatter(T* block, T* pending)
      : block_(block), phase_(static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(block) / sizeof(T))),
        pending_(pending) {
    if (reinterpret_cast<std::uintptr_t>(block) % sizeof(T) != 0) fault("a scattered block is not aligned to its values");
  }

  // Writes values[0, n) to the slots [at, at + n) of lane `lane`, whose first slot is start. Values are
  // an array, or any source that reads its i-th value as values[i].
  template <class Source>
  void write(std::size_t lane, std::uint64_t start, std::uint64_t at, const Source& values, std::size_t n) {
    T* pend = pending_ + lane * kLine;
    std::size_t done = 0;
    if (const unsigned s = slot(at); s != 0) {
      done = std::min<std::size_t>(kLine - s, n);
      copy_short(values, 0, done, pend + s);
      at += done;
      if (slot(at) != 0) return;  // the line is still open
      const std::uint64_t written = at - start;
      if (written >= kLine) {
        stream_line(block_ + (at - kLine), pend);
      } else {  // the lane's first line, shared with whoever writes the slots before start
        stream_values(pend + (kLine - written), written, block_ + start);
      }
    }
    for (; n - done >= kLine; done += kLine, at += kLine) stream_from(block_ + at, values, done);
    copy_short(values, done, n - done, pend);
  }

  // Writes the open line of lane `lane` (its slots from the line's first, or from start, up to end).
  void flush(std::size_t lane, std::uint64_t start, std::uint64_t end) {
    const unsigned s = slot(end);
    if (s == 0 || end == start) return;
    const std::uint64_t from = end - start > s ? end - s : start;
    const T* pend = pending_ + lane * kLine;
    stream_values(pend + slot(from), end - from, block_ + from);
  }

private:
  static void stream_values(const T* values, std::size_t n, T* to) {
    for (std::size_t i = 0; i < n; ++i) stream_store(to + i, values[i]);
  }

  // Copies n < kLine values from position from on, with at most two fixed-size copies that may overlap:
  // a library call would cost more than the copy.
  static void copy_short(const T* values, std::size_t from, std::size_t n, T* to) {
    const T* in = values + from;
    if (n >= 4) {
      std::memcpy(to, in, 4 * sizeof(T));
      std::memcpy(to + n - 4, in + n - 4, 4 * sizeof(T));
    } else if (n >= 2) {
      std::memcpy(to, in, 2 * sizeof(T));
      std::memcpy(to + n - 2, in + n - 2, 2 * sizeof(T));
    } else if (n == 1) {
      to[0] = in[0];
    }
  }
  template <class Source>
  static void copy_short(const Source& values, std::size_t from, std::size_t n, T* to) {
    for (std::size_t i = 0; i < n; ++i) to[i] = values[from + i];
  }

  static void stream_from(T* to, const T* values, std::size_t from) { stream_line(to, values + from); }
  template <class Source>
  static void stream_from(T* to, const Source& values, std::size_t from) {
    alignas(64) T line[kLine];
    for (std::size_t i = 0; i < kLine; ++i) line[i] = values[from + i];
    stream_line(to, line);
  }

  // A slot's position in its 64-byte line.
  unsigned slot(std::uint64_t at) const { return static_cast<unsigned>((phase_ + at) % kLine); }

  T* block_;
  unsigned phase_;  // the slot of the block's first value in its line
  T* pending_;      // kLine values per lane, at their slots in the open line
};

}  // namespace lirn
