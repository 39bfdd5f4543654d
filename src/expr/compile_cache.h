// CompileCache: a session's compiled expressions by exact text, sharded and version-checked.
#pragma once
#include <array>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/error.h"
#include "expr/alias.h"
#include "expr/compiler.h"
#include "expr/registry.h"

namespace lirn {

using CompiledHandle = std::shared_ptr<const CompiledExpr>;

class CompileCache {
public:
  CompileCache();  // empty, with shard hash keys drawn at random

  // The entry for `text` when it was compiled under `version`, else null.
  CompiledHandle find(std::string_view text, std::uint64_t version) const;
  // Inserts or replaces the entry for `text`.
  void store(std::string_view text, std::uint64_t version, CompiledHandle compiled);
  std::size_t size() const;

private:
  struct Entry {
    std::uint64_t version = 0;
    CompiledHandle compiled;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Shard {
    mutable std::shared_mutex lock;
    std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> entries;
  };
  static constexpr std::size_t kShards = 16;

  Shard& shard_of(std::string_view text) const;

  std::uint64_t seed_;
  mutable std::array<Shard, kShards> shards_;
};

// The compiled expression of `text`, compiled on a miss and stored under the registry's version.
// Failures are returned and never stored; no lock is held while compiling.
Result<CompiledHandle> compile_cached(CompileCache& cache, const OperatorRegistry& registry,
                                      const AliasDefinitions* aliases, std::string_view text);

}  // namespace lirn
