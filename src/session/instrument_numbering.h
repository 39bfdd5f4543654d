// Numbering the instruments of one piece of a table by their names, in order of first appearance.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "arrow/array_view.h"
#include "session/panel_extraction.h"

namespace lirn {

// Numbers of distinct names, in order of first appearance: an open-addressing table over the list of
// names, without an allocation per name. The names are views that must outlive it.
class NameNumbers {
public:
  // Room for n names without growing (an empty table only).
  void reserve(std::size_t n);
  // The number of s, and whether s is new (it is then appended to names()).
  std::pair<std::uint32_t, bool> add(std::string_view s);
  // The number of s, or none.
  std::optional<std::uint32_t> find(std::string_view s) const;
  const std::vector<std::string_view>& names() const { return names_; }

private:
  std::size_t home(std::string_view s) const { return std::hash<std::string_view>{}(s) & (slots_.size() - 1); }
  void grow();

  std::vector<std::uint32_t> slots_;  // a name's number + 1; 0 is an empty slot
  std::vector<std::string_view> names_;
};

// The rows of local[0 .. rows) until the first row's number comes again, when every row repeats the one
// that many rows before and the rows before the first repetition all differ; else 0. seen (by number)
// holds no `mark` before the call; marks the numbers of that first period.
std::size_t repeat_period(const std::uint32_t* local, std::size_t rows, std::span<std::uint32_t> seen,
                          std::uint32_t mark);

// Fills the piece's names, in order of first appearance, their row counts and the repeat period of each
// of its windows, and writes each row's number (its name's position among them) to local[0 .. rows of
// the piece). symbols: the Utf8 or LargeUtf8 column of the piece's batch, without nulls. Returns the
// piece's names by their numbers.
NameNumbers number_piece(const ArrayView& symbols, PanelPlan::Piece& piece, std::uint32_t* local);

}  // namespace lirn
