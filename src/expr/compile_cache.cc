/*
 * Caches compiled expressions by their exact text across 16 shards, each guarded by its own
 * reader/writer lock so that lookups of different texts rarely block each other. A shard is picked
 * by hashing the text, XOR-ing in a per-cache random seed and mixing; inside the shard the map
 * hashes the text again without the seed. Each entry records the registry version it was compiled
 * under, and find treats any other version as a miss. compile_cached ties the pieces together:
 * find, compile on a miss with no lock held, then store.
 */
#include "expr/compile_cache.h"

#include <functional>
#include <mutex>
#include <random>
#include <utility>

namespace lirn {

namespace {

std::uint64_t random_seed() {
  std::random_device rd;
  // Two draws are combined because each call yields only an unsigned int, so one draw would leave
  // the upper seed bits empty.
  return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
}

// splitmix64 finaliser: spreads the keyed hash over the shard bits.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace

CompileCache::CompileCache() : seed_(random_seed()) {}

CompileCache::Shard& CompileCache::shard_of(std::string_view text) const {
  // XOR-ing the seed in before mixing makes the text-to-shard mapping differ between cache
  // instances.
  return shards_[mix(std::hash<std::string_view>{}(text) ^ seed_) % kShards];
}

CompiledHandle CompileCache::find(std::string_view text, std::uint64_t version) const {
  const Shard& shard = shard_of(text);
  std::shared_lock lock(shard.lock);
  auto it = shard.entries.find(text);
  // A stale entry is reported as a miss but left in place; the next store for the same text
  // overwrites it.
  if (it == shard.entries.end() || it->second.version != version) return nullptr;
  return it->second.compiled;
}

void CompileCache::store(std::string_view text, std::uint64_t version, CompiledHandle compiled) {
  Shard& shard = shard_of(text);
  // Declared before the lock so that it is destroyed after the lock is released: freeing the
  // displaced expression, possibly its last reference, then happens outside the shard's critical
  // section.
  CompiledHandle old;  // released after the lock
  std::unique_lock lock(shard.lock);
  auto it = shard.entries.find(text);
  // The text is copied into an owned key only on insertion; lookups use the view through the
  // transparent hash.
  if (it == shard.entries.end()) it = shard.entries.emplace(std::string(text), Entry{}).first;
  it->second.version = version;
  old = std::exchange(it->second.compiled, std::move(compiled));
}

std::size_t CompileCache::size() const {
  std::size_t n = 0;
  // Shards are locked one at a time, so the total is not a consistent snapshot while other threads
  // store.
  for (const Shard& shard : shards_) {
    std::shared_lock lock(shard.lock);
    n += shard.entries.size();
  }
  return n;
}

Result<CompiledHandle> compile_cached(CompileCache& cache, const OperatorRegistry& registry,
                                      const AliasDefinitions* aliases, std::string_view text) {
  // The version is read before compiling, and the result is stored under that version.
  const std::uint64_t version = registry.version;
  if (CompiledHandle hit = cache.find(text, version)) return hit;
  auto compiled = compile_expression(text, &registry, aliases);
  if (!compiled) return fail(std::move(compiled.error()));
  auto handle = std::make_shared<const CompiledExpr>(std::move(*compiled));
  // Two threads missing on the same text both compile it; the later store replaces the earlier
  // one, and each caller still gets its own valid handle.
  cache.store(text, version, handle);
  return handle;
}

}  // namespace lirn
