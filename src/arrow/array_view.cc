/*
 * Imports an array handed over through the Arrow C data interface and builds a checked ArrayView
 * tree over it. import_array takes the ArrowArray by copying the struct and clearing the caller's
 * release callback; a shared ImportedArray owns it from then on and calls release when the last
 * view holding it goes away. ViewBuilder::build walks struct children and dictionaries recursively
 * and checks the header, the buffer and child counts, the validity bitmap and null count, data
 * buffers and dictionary key ranges. String offsets are queued in an OffsetChecks and checked
 * there, either at once or batched later by the caller, in blocks on the worker pool.
 */
#include "arrow/array_view.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <utility>

#include "common/format.h"
#include "common/thread_pool.h"

namespace lirn {
namespace {

// Owns one imported array and the field that describes it.
struct ImportedArray {
  ArrowArray array{};
  std::shared_ptr<const Field> field;
  ~ImportedArray() {
    // A null release marks an array that was already released; this is the only place an imported
    // array is released.
    if (array.release != nullptr) array.release(&array);
  }
};

std::int64_t fixed_width_bytes(TypeId id) {
  switch (id) {
    case TypeId::Int8:
    case TypeId::UInt8:
      return 1;
    case TypeId::Int16:
    case TypeId::UInt16:
    case TypeId::Float16:
      return 2;
    case TypeId::Int32:
    case TypeId::UInt32:
    case TypeId::Float32:
      return 4;
    case TypeId::Int64:
    case TypeId::UInt64:
    case TypeId::Float64:
    case TypeId::Timestamp:
      return 8;
    default:
      // 0 marks a type that build rejects as unsupported.
      return 0;
  }
}

// Whether any of offsets[1..n] is below its predecessor. A loop of its own, without a branch per
// offset, so that it vectorises.
template <class Offset>
[[gnu::noinline]] bool any_decrease(const Offset* offsets, std::int64_t n) {
  unsigned decreases = 0;
  // Reads offsets[0] through offsets[n] and compares each of the last n offsets with its
  // predecessor.
  for (std::int64_t i = 1; i <= n; ++i) decreases |= static_cast<unsigned>(offsets[i] < offsets[i - 1]);
  return decreases != 0;
}

// Blocks of offsets checked per claimed chunk: a short array is checked on the calling thread alone.
constexpr std::size_t kBlocksPerTask = 64;
constexpr std::int64_t kOffsetBlock = 4096;

// Rounds up: a length of 10000 gives 3 blocks and a length of 0 gives none, so an empty string
// array queues no block work.
std::size_t offset_blocks(std::int64_t length) { return static_cast<std::size_t>((length + kOffsetBlock - 1) / kOffsetBlock); }

// Whether some offset decreases within block b of offsets[first .. first + length] (its first offset
// set against the one before it).
template <class Offset>
bool block_decreases(const void* data, std::int64_t first, std::int64_t length, std::size_t b) {
  const auto* offsets = static_cast<const Offset*>(data);
  // Block b covers offset indices begin up to first + length, at most 4096 of them. With first 2,
  // length 10000 and b 2: begin is 8195, the count is min(10003, 12291) - 8195 = 1808, and indices
  // 8195 through 10002 are compared with their predecessors.
  const std::int64_t begin = first + 1 + static_cast<std::int64_t>(b) * kOffsetBlock;
  return any_decrease(offsets + begin - 1, std::min(first + length + 1, begin + kOffsetBlock) - begin);
}

// The checks of one array's offsets, given whether (and where) they decrease: first_bad is the first
// block with a decrease, or past the last block.
template <class Offset>
ArrowResult<void> offsets_verdict(const void* data, const void* chars, std::int64_t first, std::int64_t length,
                                  std::size_t first_bad) {
  const auto* offsets = static_cast<const Offset*>(data);
  // Once the offsets are known not to decrease, a non-negative first offset keeps every later
  // offset non-negative too.
  if (offsets[first] < 0)
    return arrow_fail(fmt("string offset {} is negative", static_cast<std::int64_t>(offsets[first])));
  if (first_bad < offset_blocks(length)) {
    // The first block with a decrease is walked again to name its first one.
    const std::int64_t last = first + length;
    const std::int64_t begin = first + 1 + static_cast<std::int64_t>(first_bad) * kOffsetBlock;
    for (std::int64_t i = begin; i < std::min(last + 1, begin + kOffsetBlock); ++i)
      if (offsets[i] < offsets[i - 1]) return arrow_fail(fmt("string offsets decrease at position {}", i));
  }
  // A missing character buffer is accepted only when the rows reference no characters.
  if (chars == nullptr && offsets[first + length] > offsets[first])
    return arrow_fail("string array without a data buffer");
  return {};
}

template <class Key>
ArrowResult<void> check_keys(const ArrayView& keys, std::int64_t dictionary_length) {
  const auto values = keys.values<Key>();
  for (std::int64_t i = 0; i < keys.length(); ++i) {
    const Key k = values[static_cast<std::size_t>(i)];
    bool bad;
    if constexpr (std::is_signed_v<Key>)
      bad = k < 0 || static_cast<std::int64_t>(k) >= dictionary_length;
    else
      bad = static_cast<std::uint64_t>(k) >= static_cast<std::uint64_t>(dictionary_length);
    // Null slots may hold any key; only valid positions are required to fall within the
    // dictionary, and negative signed keys are rejected.
    if (bad && keys.is_valid(i))
      return std::unexpected(ArrowError{
          fmt("dictionary key {} at position {} is out of range for a dictionary of length {}", k, i,
              dictionary_length),
          ArrowError::Kind::KeyOutOfRange});
  }
  return {};
}

ArrowResult<void> check_keys_of(TypeId index_type, const ArrayView& keys, std::int64_t dictionary_length) {
  switch (index_type) {
    case TypeId::Int8: return check_keys<std::int8_t>(keys, dictionary_length);
    case TypeId::UInt8: return check_keys<std::uint8_t>(keys, dictionary_length);
    case TypeId::Int16: return check_keys<std::int16_t>(keys, dictionary_length);
    case TypeId::UInt16: return check_keys<std::uint16_t>(keys, dictionary_length);
    case TypeId::Int32: return check_keys<std::int32_t>(keys, dictionary_length);
    case TypeId::UInt32: return check_keys<std::uint32_t>(keys, dictionary_length);
    case TypeId::Int64: return check_keys<std::int64_t>(keys, dictionary_length);
    // UInt64 keys take the default branch.
    default: return check_keys<std::uint64_t>(keys, dictionary_length);
  }
}

}  // namespace

std::int64_t count_set_bits(const std::uint8_t* bitmap, std::int64_t offset, std::int64_t length) {
  std::int64_t count = 0;
  std::int64_t i = offset;
  const std::int64_t end = offset + length;
  // Counts single bits until i reaches a byte boundary, then whole 64-bit words read with memcpy
  // (no alignment needed), then the tail bits. With offset 3 and length 100 that is bits 3 to 7,
  // one word for bits 8 to 71, and bits 72 to 102.
  for (; i < end && (i & 7) != 0; ++i) count += (bitmap[i >> 3] >> (i & 7)) & 1;
  for (; i + 64 <= end; i += 64) {
    std::uint64_t word;
    std::memcpy(&word, bitmap + (i >> 3), sizeof word);
    count += std::popcount(word);
  }
  for (; i < end; ++i) count += (bitmap[i >> 3] >> (i & 7)) & 1;
  return count;
}

// Builds a view over rows [skip, skip + length) of an array, checking what those rows need.
struct ViewBuilder {
  std::shared_ptr<const void> owner;
  // When set, the offsets of every string array in the tree join this shared batch; when null,
  // each string array's offsets are checked inside build.
  OffsetChecks* deferred = nullptr;  // where string offsets are checked later, or null: now

  ArrowResult<ArrayView> build(const ArrowArray& a, const DataType& type, std::int64_t skip, std::int64_t length,
                               bool whole, int depth) {
    // The depth limit bounds the recursion through struct children and dictionaries.
    if (depth > 64) return arrow_fail("array nesting too deep");
    if (a.release == nullptr) return arrow_fail("array already released");
    if (a.length < 0 || a.offset < 0 || a.null_count < -1)
      return arrow_fail(fmt("invalid array header: length {}, offset {}, null count {}", a.length, a.offset,
                            a.null_count));
    // skip is the parent's absolute offset, so the child must hold skip + length rows.
    if (skip + length > a.length)
      return arrow_fail(fmt("child array of length {} is shorter than its parent's {} rows", a.length,
                            skip + length));
    std::int64_t first;
    // Capping first and a.length at 2^62 keeps later sums such as first + length + 1 from
    // overflowing.
    if (__builtin_add_overflow(a.offset, skip, &first) || first > (std::int64_t{1} << 62) ||
        a.length > (std::int64_t{1} << 62))
      return arrow_fail("array offset out of range");
    if (a.n_buffers < 0 || (a.n_buffers > 0 && a.buffers == nullptr))
      return arrow_fail("array with an invalid buffer list");
    if (a.n_children < 0 || (a.n_children > 0 && a.children == nullptr))
      return arrow_fail("array with an invalid child list");

    ArrayView view;
    view.owner_ = owner;
    view.type_ = &type;
    view.length_ = length;
    view.offset_ = first;
    if (type.id == TypeId::Other) return view;  // never read: nothing more to check
    if (type.id == TypeId::Null) {
      view.null_count_ = length;
      return view;
    }

    // Struct arrays carry only a validity buffer, string arrays validity, offsets and characters,
    // and every other type validity and data.
    const std::int64_t want_buffers = type.id == TypeId::Struct                                 ? 1
                                      : (type.id == TypeId::Utf8 || type.id == TypeId::LargeUtf8) ? 3
                                                                                                  : 2;
    if (a.n_buffers != want_buffers)
      return arrow_fail(fmt("{} array has {} buffers, expected {}", type_name(type), a.n_buffers, want_buffers));
    const std::int64_t want_children = type.id == TypeId::Struct ? std::int64_t(type.children.size()) : 0;
    if (a.n_children != want_children)
      return arrow_fail(fmt("{} array has {} children, expected {}", type_name(type), a.n_children, want_children));
    if ((type.id == TypeId::Dictionary) != (a.dictionary != nullptr))
      return arrow_fail(fmt("{} array {} a dictionary", type_name(type),
                            a.dictionary ? "unexpectedly has" : "lacks"));

    view.validity_ = static_cast<const std::uint8_t*>(a.buffers[0]);
    if (view.validity_ == nullptr) {
      if (a.null_count > 0) return arrow_fail(fmt("array has {} nulls but no validity bitmap", a.null_count));
      view.null_count_ = 0;
    } else if (whole && a.null_count >= 0) {
      view.null_count_ = a.null_count;
    } else {
      view.null_count_ = length - count_set_bits(view.validity_, first, length);
    }
    if (view.null_count_ > length) return arrow_fail(fmt("null count {} exceeds length {}", view.null_count_, length));

    // This tests the array's own extent (offset plus length), not the view's rows.
    const bool has_rows = a.offset + a.length > 0;
    switch (type.id) {
      case TypeId::Struct: {
        view.children_.reserve(type.children.size());
        for (std::size_t i = 0; i < type.children.size(); ++i) {
          const ArrowArray* child = a.children[i];
          if (child == nullptr) return arrow_fail("struct array with a null child");
          // Children are read from the same absolute offset as the parent, and a child's own null
          // count is trusted only when the view starts at zero and the child has exactly the
          // view's rows.
          auto c = build(*child, type.children[i].type, first, length,
                         whole && first == 0 && child->length == length, depth + 1);
          if (!c) return std::unexpected(std::move(c.error()));
          view.children_.push_back(std::move(*c));
        }
        break;
      }
      case TypeId::Utf8:
      case TypeId::LargeUtf8: {
        view.data_ = a.buffers[1];
        view.chars_ = static_cast<const char*>(a.buffers[2]);
        if (view.data_ == nullptr) {
          if (length > 0) return arrow_fail("string array without an offsets buffer");
          break;
        }
        // With a deferred batch this local list stays empty, so the run below returns success
        // right away.
        OffsetChecks now;
        (deferred != nullptr ? *deferred : now)
            .pending_.push_back({view.data_, view.chars_, first, length, type.id == TypeId::LargeUtf8});
        if (auto ok = now.run(); !ok) return std::unexpected(std::move(ok.error()));
        break;
      }
      case TypeId::Boolean:
        view.data_ = a.buffers[1];
        if (view.data_ == nullptr && has_rows) return arrow_fail("Boolean array without a data buffer");
        break;
      case TypeId::Dictionary: {
        view.data_ = a.buffers[1];
        if (view.data_ == nullptr && length > 0) return arrow_fail("dictionary array without a key buffer");
        // The dictionary is viewed in full, whatever rows the keys cover, and the keys are then
        // checked against its length.
        auto dict = build(*a.dictionary, *type.values, 0, a.dictionary->length, true, depth + 1);
        if (!dict) return std::unexpected(std::move(dict.error()));
        view.dictionary_ = std::make_shared<const ArrayView>(std::move(*dict));
        auto ok = check_keys_of(type.index_type, view, view.dictionary_->length());
        if (!ok) return std::unexpected(std::move(ok.error()));
        break;
      }
      default:
        if (fixed_width_bytes(type.id) == 0) return arrow_fail(fmt("unsupported type {}", type_name(type)));
        view.data_ = a.buffers[1];
        if (view.data_ == nullptr && length > 0)
          return arrow_fail(fmt("{} array without a data buffer", type_name(type)));
        break;
    }
    return view;
  }
};

ArrowResult<void> OffsetChecks::run() {
  // Every block of every array, in order, in one pass: the first block with a decrease, as an index
  // into that order.
  std::vector<std::size_t> block_begin;  // by array: its first block's index
  std::size_t blocks = 0;
  for (const Pending& p : pending_) {
    block_begin.push_back(blocks);
    blocks += offset_blocks(p.length);
  }
  std::atomic<std::size_t> first_bad{blocks};
  parallel_for_ranges(blocks, kBlocksPerTask, [&](std::size_t from, std::size_t to) {
    // A chunk can begin partway through an array, so the array holding block from is found with a
    // search.
    std::size_t a = static_cast<std::size_t>(std::upper_bound(block_begin.begin(), block_begin.end(), from) -
                                             block_begin.begin()) - 1;
    // Blocks at or beyond an already-found decrease are skipped; they cannot lower the minimum.
    for (std::size_t b = from; b < to && b < first_bad.load(std::memory_order_relaxed); ++b) {
      while (b >= block_begin[a] + offset_blocks(pending_[a].length)) ++a;
      const Pending& p = pending_[a];
      const std::size_t local = b - block_begin[a];
      if (!(p.large ? block_decreases<std::int64_t>(p.offsets, p.first, p.length, local)
                    : block_decreases<std::int32_t>(p.offsets, p.first, p.length, local)))
        continue;
      // Lowers first_bad to b unless a smaller block was stored first, so after the pass first_bad
      // is the lowest block with a decrease, or blocks if none has one.
      for (std::size_t seen = first_bad.load(); b < seen && !first_bad.compare_exchange_weak(seen, b);) {
      }
      return;
    }
  });
  // The queue is emptied before the verdicts so the same OffsetChecks can collect the next batch.
  std::vector<Pending> pending = std::move(pending_);
  pending_.clear();
  for (std::size_t a = 0; a < pending.size(); ++a) {
    const Pending& p = pending[a];
    // When first_bad lies before this array's blocks, the decrease belongs to an earlier array
    // whose verdict has already failed. When it lies past this array's blocks, bad is at least
    // this array's block count and no block is walked again.
    const std::size_t bad = first_bad >= block_begin[a] ? first_bad - block_begin[a] : blocks;
    auto ok = p.large ? offsets_verdict<std::int64_t>(p.offsets, p.chars, p.first, p.length, bad)
                      : offsets_verdict<std::int32_t>(p.offsets, p.chars, p.first, p.length, bad);
    // Arrays are judged in queue order, and the first failure is returned.
    if (!ok) return ok;
  }
  return {};
}

ArrowResult<ArrayView> import_array(ArrowArray* array, std::shared_ptr<const Field> field, OffsetChecks* deferred) {
  if (array == nullptr || array->release == nullptr) return arrow_fail("array already released");
  auto owned = std::make_shared<ImportedArray>();
  owned->array = *array;
  // Clearing the caller's release hands ownership over; from here on, even a failed build releases
  // the array when owned goes away.
  array->release = nullptr;
  owned->field = std::move(field);
  const ArrowArray& a = owned->array;
  ViewBuilder builder{owned, deferred};
  if (a.length < 0) return arrow_fail(fmt("invalid array length {}", a.length));
  return builder.build(a, owned->field->type, 0, a.length, true, 0);
}

}  // namespace lirn
