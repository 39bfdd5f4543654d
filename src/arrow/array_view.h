// ArrayView: a validated, read-only view of an imported Arrow array, read in place.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "arrow/arrow_error.h"
#include "arrow/c_abi.h"
#include "arrow/data_type.h"

namespace lirn {

// Counts the set bits of bits [offset, offset + length) of an LSB-first bitmap.
std::int64_t count_set_bits(const std::uint8_t* bitmap, std::int64_t offset, std::int64_t length);

// Element i of a view is at position offset() + i of its buffers. Everything a view exposes was checked when
// it was built: buffer and child counts, offsets and lengths, string offsets (monotonic, from 0 up),
// dictionary keys of valid slots (inside the dictionary). Copies share ownership of the imported array.
class ArrayView {
public:
  const DataType& type() const { return *type_; }
  std::int64_t length() const { return length_; }
  std::int64_t offset() const { return offset_; }
  std::int64_t null_count() const { return null_count_; }

  // Validity of element i (0 <= i < length()); always true without a bitmap.
  bool is_valid(std::int64_t i) const {
    if (validity_ == nullptr) return true;
    const std::int64_t bit = offset_ + i;
    return (validity_[bit >> 3] >> (bit & 7)) & 1;
  }

  // The validity bitmap (LSB first, element i at bit offset() + i), or null when every element is valid.
  const std::uint8_t* validity() const { return validity_; }

  // The values of a fixed-width array (integers, floats, timestamps, dictionary keys), length() of them.
  template <class T>
  std::span<const T> values() const {
    if (length_ == 0) return {};
    return {static_cast<const T*>(data_) + offset_, static_cast<std::size_t>(length_)};
  }

  // Element i of a Utf8 or LargeUtf8 array.
  std::string_view string(std::int64_t i) const {
    const std::int64_t k = offset_ + i;
    std::int64_t begin, end;
    if (type_->id == TypeId::LargeUtf8) {
      const auto* offsets = static_cast<const std::int64_t*>(data_);
      begin = offsets[k];
      end = offsets[k + 1];
    } else {
      const auto* offsets = static_cast<const std::int32_t*>(data_);
      begin = offsets[k];
      end = offsets[k + 1];
    }
    return {chars_ + begin, static_cast<std::size_t>(end - begin)};
  }

  // Utf8 (Offset int32_t) or LargeUtf8 (int64_t): the offsets of the view's elements, length() + 1 of them
  // (element i is string_chars() + offsets[i] up to string_chars() + offsets[i + 1]); null without rows.
  template <class Offset>
  const Offset* string_offsets() const {
    return data_ == nullptr ? nullptr : static_cast<const Offset*>(data_) + offset_;
  }
  const char* string_chars() const { return chars_; }

  // Struct: the child views, already sliced to this view's rows.
  const std::vector<ArrayView>& children() const { return children_; }
  // Dictionary: the values the keys point into.
  const ArrayView& dictionary() const { return *dictionary_; }

private:
  friend struct ViewBuilder;
  std::shared_ptr<const void> owner_;
  const DataType* type_ = nullptr;
  std::int64_t length_ = 0;
  std::int64_t offset_ = 0;
  std::int64_t null_count_ = 0;
  const std::uint8_t* validity_ = nullptr;
  const void* data_ = nullptr;
  const char* chars_ = nullptr;
  std::vector<ArrayView> children_;
  std::shared_ptr<const ArrayView> dictionary_;
};

// The string offsets of imported arrays whose check is put off, so that the offsets of many arrays (the
// chunks of a table) are checked in one pass on the worker pool instead of one pass each. The views of
// those arrays must not be read before run() has passed them.
class OffsetChecks {
public:
  bool empty() const { return pending_.empty(); }
  // Checks every put-off array in the order they were put off (offsets from 0 up, monotonic, a data
  // buffer where they point past 0) and forgets them: the first failure, as an import without the
  // put-off check reports it.
  ArrowResult<void> run();

private:
  friend struct ViewBuilder;
  struct Pending {
    const void* offsets;  // the offsets buffer
    const void* chars;    // the data buffer, or null
    std::int64_t first, length;
    bool large;  // int64 offsets
  };
  std::vector<Pending> pending_;
};

// Takes an exported array over (the source is marked released) and validates it against its field.
// The array is released when the last view of it goes, or at once when it is refused. With `deferred`,
// the check of its string offsets is added there instead of being run now.
ArrowResult<ArrayView> import_array(ArrowArray* array, std::shared_ptr<const Field> field,
                                    OffsetChecks* deferred = nullptr);

}  // namespace lirn
