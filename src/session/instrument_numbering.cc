#include "session/instrument_numbering.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <tuple>
#include <vector>

namespace lirn {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
using Piece = PanelPlan::Piece;

// Equality of two names of one string array whose characters may be read up to readable_end. Most
// names are a few bytes long: one word of each is compared, where a library call would cost more
// than the comparison.
inline bool same_name(std::string_view a, std::string_view b, const char* readable_end) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::size_t kWord = sizeof(std::uint64_t);
    if (n <= kWord && readable_end - a.data() >= static_cast<std::ptrdiff_t>(kWord) &&
        readable_end - b.data() >= static_cast<std::ptrdiff_t>(kWord)) {
      std::uint64_t x, y;
      std::memcpy(&x, a.data(), kWord);
      std::memcpy(&y, b.data(), kWord);
      const std::uint64_t mask = n == kWord ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
      return ((x ^ y) & mask) == 0;
    }
  }
  return a == b;
}

// Whether the rows [r, r + m) of a string array hold the same names as the rows one period earlier:
// every name as long as its counterpart (the offsets differ by one constant) and the bytes equal.
template <class Offset>
bool same_as_period_before(const Offset* offsets, const char* chars, std::size_t r, std::size_t period, std::size_t m) {
  const Offset shift = offsets[r] - offsets[r - period];
  Offset differ = 0;
  for (std::size_t j = 1; j <= m; ++j) differ |= (offsets[r + j] - offsets[r - period + j]) ^ shift;
  if (differ != 0) return false;
  const auto bytes = static_cast<std::size_t>(offsets[r + m] - offsets[r]);
  const char* a = chars + offsets[r];
  const char* b = chars + offsets[r - period];
  // Word by word without a branch per word (the loop vectorises), then the last bytes.
  std::uint64_t words = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    words |= x ^ y;
  }
  for (; i < bytes; ++i) words |= static_cast<unsigned char>(a[i] ^ b[i]);
  return words == 0;
}

// Rows whose names are compared with the rows one period earlier at once.
constexpr std::size_t kChunk = 16;

// Most inputs list the instruments in one recurring order (date after date) or one instrument's rows
// together, so a row's instrument is guessed: the one a period of rows back, then the one that followed
// the previous row's instrument last time, then the previous row's; only a miss is hashed. A chunk of
// rows that repeats the names one period earlier, byte for byte, takes their numbers without a look at
// each name, and the counts and guesses of a stretch of such chunks are brought up to date once, from
// its last period, when the stretch ends.
template <class Offset>
void number_rows(const ArrayView& symbols, Piece& piece, std::uint32_t* local, NameNumbers& numbers) {
  std::vector<std::uint32_t> next_of;   // by number: the instrument that followed it last time
  std::vector<std::size_t> last_row;    // by number: its latest row, counted from the piece's first
  std::size_t period = 0;               // rows from one row of an instrument to its next, as last seen
  std::uint32_t prev = kNone;
  std::size_t runs = 0;                 // runs of consecutive rows of one instrument
  const Offset* offsets = symbols.string_offsets<Offset>();
  const char* chars = symbols.string_chars();
  const char* readable_end = chars + offsets[symbols.length()];  // offsets ascend: no name ends later
  offsets += piece.begin;
  const auto name = [&](std::size_t r) {
    return std::string_view(chars + offsets[r], static_cast<std::size_t>(offsets[r + 1] - offsets[r]));
  };
  // Rows [from, to) each took the number of the row one period before: every instrument of their last
  // period holds its count, latest row and follower as row after row would have left them.
  std::size_t repeating_from = 0;
  bool repeating = false;
  const auto settle = [&](std::size_t from, std::size_t to) {
    const std::size_t rows = to - from, whole = rows / period, extra = rows % period;
    for (std::size_t j = 0; j < std::min(period, rows); ++j) piece.count[local[from + j]] += whole + (j < extra);
    for (std::size_t r = std::max(from, to - std::min(to, period)); r < to; ++r) {
      next_of[local[r - 1]] = local[r];
      last_row[local[r]] = r;
    }
  };
  const auto n = static_cast<std::size_t>(piece.end - piece.begin);
  // Each window's repeat period, found while its numbers are still in the first cache levels.
  std::vector<std::uint32_t> seen;  // by number: the last window marked there
  const auto close_window = [&](std::size_t from, std::size_t to) {
    seen.resize(numbers.names().size(), 0);
    const auto mark = static_cast<std::uint32_t>(piece.window_period.size() + 1);
    piece.window_period.push_back(static_cast<std::uint32_t>(repeat_period(local + from, to - from, seen, mark)));
  };
  piece.window_period.reserve((n + PanelPlan::kWindowRows - 1) / PanelPlan::kWindowRows);
  static_assert(PanelPlan::kWindowRows % kChunk == 0, "windows end where chunks do");
  for (std::size_t r = 0; r < n;) {
    if (r > 0 && r % PanelPlan::kWindowRows == 0) close_window(r - PanelPlan::kWindowRows, r);
    const std::size_t end = std::min(n, r + kChunk);
    if (period != 0 && r >= period && same_as_period_before(offsets, chars, r, period, end - r)) {
      if (!repeating) repeating_from = r, repeating = true;
      for (; r < end; ++r) {
        const std::uint32_t number = local[r - period];
        runs += number != prev;
        prev = number;
        local[r] = number;
      }
      continue;
    }
    if (repeating) settle(repeating_from, r), repeating = false;
    for (; r < end; ++r) {
      const std::string_view s = name(r);
      std::uint32_t number;
      // The row one period back, known long since, is the first guess: it does not wait for the row before.
      if (period != 0 && r >= period && same_name(numbers.names()[local[r - period]], s, readable_end)) {
        number = local[r - period];
      } else {
        if (prev != kNone && next_of[prev] != kNone && same_name(numbers.names()[next_of[prev]], s, readable_end)) {
          number = next_of[prev];
        } else if (prev != kNone && same_name(numbers.names()[prev], s, readable_end)) {
          number = prev;
        } else {
          bool added;
          std::tie(number, added) = numbers.add(s);
          if (added) {
            piece.count.push_back(0);
            next_of.push_back(kNone);
            last_row.push_back(r);
          }
        }
        if (last_row[number] < r) period = r - last_row[number];
      }
      if (prev != kNone) next_of[prev] = number;
      runs += number != prev;
      prev = number;
      ++piece.count[number];
      last_row[number] = r;
      local[r] = number;
    }
  }
  if (repeating) settle(repeating_from, n);
  if (n > 0) close_window(n - 1 - (n - 1) % PanelPlan::kWindowRows, n);
  piece.runs = runs;
  piece.spelled = numbers.names();
}

}  // namespace

std::size_t repeat_period(const std::uint32_t* local, std::size_t rows, std::span<std::uint32_t> seen,
                          std::uint32_t mark) {
  std::size_t p = 1;
  while (p < rows && local[p] != local[0]) ++p;
  if (p >= rows) return 0;
  std::uint32_t differs = 0;
  for (std::size_t r = p; r < rows; ++r) differs |= local[r] ^ local[r - p];
  if (differs != 0) return 0;
  for (std::size_t j = 0; j < p; ++j) {
    if (seen[local[j]] == mark) return 0;
    seen[local[j]] = mark;
  }
  return p;
}

std::pair<std::uint32_t, bool> NameNumbers::add(std::string_view s) {
  if (2 * (names_.size() + 1) > slots_.size()) grow();
  for (std::size_t i = home(s);; i = (i + 1) & (slots_.size() - 1)) {
    if (slots_[i] == 0) {
      names_.push_back(s);
      slots_[i] = static_cast<std::uint32_t>(names_.size());
      return {slots_[i] - 1, true};
    }
    if (names_[slots_[i] - 1] == s) return {slots_[i] - 1, false};
  }
}

std::optional<std::uint32_t> NameNumbers::find(std::string_view s) const {
  if (slots_.empty()) return std::nullopt;
  for (std::size_t i = home(s);; i = (i + 1) & (slots_.size() - 1)) {
    if (slots_[i] == 0) return std::nullopt;
    if (names_[slots_[i] - 1] == s) return slots_[i] - 1;
  }
}

void NameNumbers::reserve(std::size_t n) {
  if (!names_.empty()) return;
  std::size_t slots = 64;
  while (slots < 2 * n) slots *= 2;
  if (slots > slots_.size()) slots_.assign(slots, 0);
}

void NameNumbers::grow() {
  slots_.assign(std::max<std::size_t>(64, 2 * slots_.size()), 0);
  for (std::uint32_t n = 0; n < names_.size(); ++n) {
    std::size_t i = home(names_[n]);
    while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = n + 1;
  }
}

// Names a piece's table holds room for at first: a table of a few thousand instruments never grows.
constexpr std::size_t kReservedNames = 4096;

NameNumbers number_piece(const ArrayView& symbols, PanelPlan::Piece& piece, std::uint32_t* local) {
  NameNumbers numbers;
  numbers.reserve(std::min(kReservedNames, static_cast<std::size_t>(piece.end - piece.begin)));
  if (symbols.type().id == TypeId::LargeUtf8) {
    number_rows<std::int64_t>(symbols, piece, local, numbers);
  } else {
    number_rows<std::int32_t>(symbols, piece, local, numbers);
  }
  return numbers;
}

}  // namespace lirn
