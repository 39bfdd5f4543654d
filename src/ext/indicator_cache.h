// The per-thread cache of multi-output indicator runs, and the hook that empties it between instruments.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/value.h"

namespace lirn {

// What one indicator run was computed from: the cache name, its input series and its parameters
// (integers as they are, reals by their bit patterns). The inputs are number arrays held by the entry,
// so no other series can take their place in memory while the entry lives.
struct IndicatorKey {
  std::string_view name;
  std::vector<Value> inputs;
  std::vector<std::int64_t> params;

  // Same name, the same input buffers with the same lengths, the same parameters.
  bool same_run(const IndicatorKey& other) const;
};

// All outputs of one run, each a number array as long as the run's first input. Arrays are
// immutable, so the stored ones are handed out as they are: no caller can alter an entry.
using IndicatorOutputs = std::vector<Value>;

// The 64-bit SipHash-1-3 digest (keys 0, 0) of the name, a 0xFF byte, each input's address and length,
// the parameter count and the parameters, all 8 bytes little-endian. Only a hint: look-ups compare
// the full key.
std::uint64_t indicator_cache_key(const IndicatorKey& key);

// All outputs of the indicator runs made on one worker thread for the instrument it is evaluating,
// so that operators reading different outputs of one indicator compute it once. The indicator
// operators add their entries and look-ups here; the passes over instruments only empty it.
class IndicatorCache {
public:
  // Drops every stored output, keeping the table's capacity. An internal fault while the cache is
  // in use (between acquire() and release()), which no caller between two instruments can meet.
  void clear();

  // Marks the cache as read or written by an operator; release() ends that use.
  void acquire();
  void release();
  bool in_use() const { return in_use_; }

  // The outputs stored for exactly this key; when there are none, `run()` computes them once and they
  // are stored under the key. The reference is valid until the next store or clear.
  template <class Run>
  const IndicatorOutputs& get_or_run(IndicatorKey key, Run run) {
    const std::uint64_t digest = indicator_cache_key(key);
    if (const IndicatorOutputs* stored = find(digest, key)) return *stored;
    return insert(digest, std::move(key), run());
  }
  // Stored runs.
  std::size_t size() const { return size_; }

private:
  const IndicatorOutputs* find(std::uint64_t digest, const IndicatorKey& key) const;
  const IndicatorOutputs& insert(std::uint64_t digest, IndicatorKey key, IndicatorOutputs outputs);

  struct Entry {
    IndicatorKey key;
    IndicatorOutputs outputs;
  };
  // Entries by digest; digests that collide share a bucket and are told apart by the full key.
  std::unordered_map<std::uint64_t, std::vector<Entry>> entries_;
  std::size_t size_ = 0;
  bool in_use_ = false;
};

// The calling thread's cache, created empty on first use.
IndicatorCache& thread_indicator_cache();

// Empties the calling thread's cache. Called at the start of every instrument on the thread that
// evaluates it, so no indicator output of one instrument is reused for another.
void clear_indicator_cache();

}  // namespace lirn
