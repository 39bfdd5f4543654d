// Utf8Strings: a read-only view of an Arrow Utf8 column (32-bit offsets into one data buffer).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace lirn {

// `offsets` holds length + 1 entries, already advanced by the array's offset; each entry is a position
// in `data`. The importer has checked that they are monotonic and inside the data buffer.
struct Utf8Strings {
  std::span<const std::int32_t> offsets;
  const char* data = nullptr;

  std::size_t size() const { return offsets.empty() ? 0 : offsets.size() - 1; }
  // The bytes row i spans, whatever its validity.
  std::string_view at(std::size_t i) const {
    const std::int32_t begin = offsets[i];
    return std::string_view(data + begin, static_cast<std::size_t>(offsets[i + 1] - begin));
  }
};

}  // namespace lirn
