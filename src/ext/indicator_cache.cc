/*
 * Implements the indicator cache: a SipHash-1-3 digest of each key picks a bucket, and the full
 * key decides a match within it. Keys compare inputs by buffer address and length rather than
 * contents, so a run is reused only for the very same arrays. The table lives per thread and is
 * cleared between instruments. acquire and release bracket an operator's use, and clear faults
 * inside that bracket.
 */
#include "ext/indicator_cache.h"

#include <bit>

#include "common/fault.h"

namespace lirn {

namespace {

// SipHash-1-3 (one compression round per 8-byte block, three finalisation rounds) over a byte stream.
class SipHash13 {
public:
  void write(const void* data, std::size_t len) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < len; ++i) write_byte(bytes[i]);
  }
  // Bytes fill tail_ from its low end: the third byte written lands in bits 16 to 23, and the
  // eighth completes the block, which is compressed and reset.
  void write_byte(unsigned char b) {
    tail_ |= static_cast<std::uint64_t>(b) << (8 * (length_ % 8));
    if (++length_ % 8 == 0) {
      compress(tail_);
      tail_ = 0;
    }
  }
  // Writes the low byte first, so the digest of a number does not depend on the host's byte order.
  void write_u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) write_byte(static_cast<unsigned char>(v >> (8 * i)));
  }
  // Folds the byte count's low eight bits into the top byte of the last block, then finalises; the
  // state is changed, so finish is called once per hash.
  std::uint64_t finish() {
    const std::uint64_t last = tail_ | (static_cast<std::uint64_t>(length_ & 0xFF) << 56);
    compress(last);
    v2_ ^= 0xFF;
    for (int i = 0; i < 3; ++i) round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

private:
  void compress(std::uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }
  void round() {
    v0_ += v1_; v1_ = std::rotl(v1_, 13); v1_ ^= v0_; v0_ = std::rotl(v0_, 32);
    v2_ += v3_; v3_ = std::rotl(v3_, 16); v3_ ^= v2_;
    v0_ += v3_; v3_ = std::rotl(v3_, 21); v3_ ^= v0_;
    v2_ += v1_; v1_ = std::rotl(v1_, 17); v1_ ^= v2_; v2_ = std::rotl(v2_, 32);
  }

  // The initial state for the keys 0 and 0.
  std::uint64_t v0_ = 0x736f6d6570736575ULL;
  std::uint64_t v1_ = 0x646f72616e646f6dULL;
  std::uint64_t v2_ = 0x6c7967656e657261ULL;
  std::uint64_t v3_ = 0x7465646279746573ULL;
  std::uint64_t tail_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace

bool IndicatorKey::same_run(const IndicatorKey& other) const {
  if (name != other.name || params != other.params || inputs.size() != other.inputs.size()) return false;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // Buffers are compared by address: two arrays holding equal numbers in different memory are
    // different runs.
    const auto a = inputs[i].array(), b = other.inputs[i].array();
    if (a.data() != b.data() || a.size() != b.size()) return false;
  }
  return true;
}

std::uint64_t indicator_cache_key(const IndicatorKey& key) {
  SipHash13 hash;
  hash.write(key.name.data(), key.name.size());
  // The 0xFF byte ends the name, so the name's bytes and the first address cannot be read as
  // another split of the same stream.
  hash.write_byte(0xFF);
  for (const Value& input : key.inputs) {
    const auto values = input.array();
    hash.write_u64(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(values.data())));
    hash.write_u64(values.size());
  }
  hash.write_u64(key.params.size());
  for (std::int64_t p : key.params) hash.write_u64(static_cast<std::uint64_t>(p));
  return hash.finish();
}

void IndicatorCache::clear() {
  if (in_use_) fault("indicator cache cleared while in use");
  // Clearing walks the whole bucket array, which keeps its size: between instruments without
  // indicators (most of them, in most calls) there is nothing to clear.
  if (size_ == 0) return;
  entries_.clear();
  size_ = 0;
}

void IndicatorCache::acquire() {
  if (in_use_) fault("indicator cache already in use");
  in_use_ = true;
}

void IndicatorCache::release() { in_use_ = false; }

const IndicatorOutputs* IndicatorCache::find(std::uint64_t digest, const IndicatorKey& key) const {
  const auto bucket = entries_.find(digest);
  if (bucket == entries_.end()) return nullptr;
  for (const Entry& entry : bucket->second) {
    if (entry.key.same_run(key)) return &entry.outputs;
  }
  return nullptr;
}

const IndicatorOutputs& IndicatorCache::insert(std::uint64_t digest, IndicatorKey key, IndicatorOutputs outputs) {
  auto& bucket = entries_[digest];
  bucket.push_back(Entry{std::move(key), std::move(outputs)});
  ++size_;
  return bucket.back().outputs;
}

IndicatorCache& thread_indicator_cache() {
  thread_local IndicatorCache cache;
  return cache;
}

void clear_indicator_cache() { thread_indicator_cache().clear(); }

}  // namespace lirn
