// SymbolIndex: the row positions of each instrument of a batch, one group per instrument.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "utils/common/string_column.h"
#include "utils/common/utils_error.h"

namespace lirn {

class SymbolIndex {
public:
  using Group = std::vector<std::uint32_t>;

  // Groups in order of first appearance of each text (the bytes of the entry; validity is not read).
  static UtilsResult<SymbolIndex> from_utf8(const Utf8Strings& symbols);
  // Groups in dictionary order; entries no row uses are dropped, entries with equal texts stay apart.
  // Every key, null slots included, must index the dictionary.
  static UtilsResult<SymbolIndex> from_dictionary(std::span<const std::int32_t> keys, std::size_t dictionary_length);

  const std::vector<Group>& groups() const { return groups_; }
  std::size_t size() const { return groups_.size(); }
  const Group& operator[](std::size_t i) const { return groups_[i]; }

private:
  explicit SymbolIndex(std::vector<Group> groups) : groups_(std::move(groups)) {}
  std::vector<Group> groups_;
};

// Schema error for a dictionary key outside [0, dictionary_length), naming the row.
UtilsError dictionary_key_error(std::size_t row, std::int32_t key, std::size_t dictionary_length);

}  // namespace lirn
