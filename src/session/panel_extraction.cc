#include "session/panel_extraction.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "arrow/buffer_pool.h"
#include "common/fault.h"
#include "common/format.h"
#include "common/line_scatter.h"
#include "common/streaming_store.h"
#include "common/thread_pool.h"
#include "common/unicode.h"

namespace lirn {
namespace {

constexpr const char* kDt = "dt";
constexpr const char* kSymbol = "symbol";
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// Fewest input rows per chunk while the rows are placed.
constexpr std::size_t kPlaceGrain = 1 << 16;
// Input rows read per window while they are gathered: a window's values and places stay in the first
// cache levels.
constexpr std::size_t kWindowRows = 32768;
// Rows per run while the row columns of a window are computed, and row columns computed together.
constexpr std::size_t kRunRows = 2048;
constexpr std::size_t kColumnsPerGroup = 4;
// Most bytes a gathering thread keeps for the next piece or call.
constexpr std::size_t kKeptScratchBytes = std::size_t{4} << 20;
constexpr std::size_t kLineBytes = 64;
// Most bytes a gathering task holds in open lines (one per instrument of its piece and column) before it
// copies its runs out as they are instead.
constexpr std::size_t kHeldLinesBudget = std::size_t{8} << 20;

FactorError column_not_found(const char* name) { return FactorError::eval(fmt("column '{}' not found", name)); }
FactorError column_has_nulls(const char* name) { return FactorError::eval(fmt("column '{}' contains null values", name)); }

bool is_field_type(TypeId id) {
  return is_integer(id) || id == TypeId::Float32 || id == TypeId::Float64;
}

using Piece = PanelPlan::Piece;

// The batches cut into pieces of at most `grain` rows.
std::vector<Piece> cut_pieces(std::span<const RecordBatch> batches, std::size_t grain) {
  std::vector<Piece> pieces;
  std::size_t row = 0;
  for (std::size_t b = 0; b < batches.size(); ++b) {
    const std::int64_t n = batches[b].num_rows();
    for (std::int64_t begin = 0; begin < n; begin += static_cast<std::int64_t>(grain)) {
      Piece& piece = pieces.emplace_back();
      piece.batch = b;
      piece.begin = begin;
      piece.end = std::min(n, begin + static_cast<std::int64_t>(grain));
      piece.first_row = row + static_cast<std::size_t>(begin);
    }
    row += static_cast<std::size_t>(n);
  }
  return pieces;
}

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

// Numbers the instruments of one piece and writes each row's local number. Most inputs list the
// instruments in one recurring order (date after date) or one instrument's rows together, so a row's
// instrument is guessed: the one a period of rows back, then the one that followed the previous row's
// instrument last time, then the previous row's; only a miss is hashed. A chunk of rows that repeats the
// names one period earlier, byte for byte, takes their numbers without a look at each name.
template <class Offset>
void number_piece(const ArrayView& symbols, Piece& piece, std::uint32_t* local) {
  std::unordered_map<std::string_view, std::uint32_t> numbers;
  std::vector<std::uint32_t> next_of;   // by number: the instrument that followed it last time
  std::vector<std::size_t> last_row;    // by number: its latest row, counted from the piece's first
  std::size_t period = 0;               // rows from one row of an instrument to its next, as last seen
  std::uint32_t prev = kNone;
  const Offset* offsets = symbols.string_offsets<Offset>();
  const char* chars = symbols.string_chars();
  const char* readable_end = chars + offsets[symbols.length()];  // offsets ascend: no name ends later
  offsets += piece.begin;
  const auto name = [&](std::size_t r) {
    return std::string_view(chars + offsets[r], static_cast<std::size_t>(offsets[r + 1] - offsets[r]));
  };
  const auto n = static_cast<std::size_t>(piece.end - piece.begin);
  for (std::size_t r = 0; r < n;) {
    const std::size_t end = std::min(n, r + kChunk);
    if (period != 0 && r >= period && same_as_period_before(offsets, chars, r, period, end - r)) {
      for (; r < end; ++r) {
        const std::uint32_t number = local[r - period];
        next_of[prev] = number;  // r >= period > 0: the previous row has a number
        prev = number;
        ++piece.count[number];
        last_row[number] = r;
        local[r] = number;
      }
      continue;
    }
    for (; r < end; ++r) {
      const std::string_view s = name(r);
      std::uint32_t number;
      // The row one period back, known long since, is the first guess: it does not wait for the row before.
      if (period != 0 && r >= period && same_name(piece.spelled[local[r - period]], s, readable_end)) {
        number = local[r - period];
      } else {
        if (prev != kNone && next_of[prev] != kNone && same_name(piece.spelled[next_of[prev]], s, readable_end)) {
          number = next_of[prev];
        } else if (prev != kNone && same_name(piece.spelled[prev], s, readable_end)) {
          number = prev;
        } else {
          auto [it, added] = numbers.try_emplace(s, static_cast<std::uint32_t>(piece.spelled.size()));
          if (added) {
            piece.spelled.push_back(s);
            piece.count.push_back(0);
            next_of.push_back(kNone);
            last_row.push_back(r);
          }
          number = it->second;
        }
        if (last_row[number] < r) period = r - last_row[number];
      }
      if (prev != kNone) next_of[prev] = number;
      prev = number;
      ++piece.count[number];
      last_row[number] = r;
      local[r] = number;
    }
  }
}

// The refusal of a piece's instrument l, whose name is not UTF-8, at its first row.
FactorError not_utf8(const Piece& piece, std::size_t l, const std::uint32_t* local) {
  std::size_t r = 0;
  while (local[piece.first_row + r] != l) ++r;
  return FactorError::eval(invalid_utf8_message(kSymbol, piece.first_row + r));
}

// Numbers every row's instrument in order of first appearance: the pieces are numbered on the pool,
// then joined in input order.
Status place_rows(std::span<const RecordBatch> batches, std::size_t symbol_col, std::size_t total, PanelPlan& p) {
  for (const RecordBatch& batch : batches)
    if (batch.column(symbol_col).null_count() > 0) return fail(column_has_nulls(kSymbol));
  p.pieces = cut_pieces(batches, std::max(kPlaceGrain, total / std::max<std::size_t>(1, pool_size() * 2)));
  p.local = take_array<std::uint32_t>(total);
  parallel_for(p.pieces.size(), [&](std::size_t k) {
    Piece& piece = p.pieces[k];
    const ArrayView& symbols = batches[piece.batch].column(symbol_col);
    if (symbols.type().id == TypeId::LargeUtf8) {
      number_piece<std::int64_t>(symbols, piece, p.local.get() + piece.first_row);
    } else {
      number_piece<std::int32_t>(symbols, piece, p.local.get() + piece.first_row);
    }
  });

  // The table's numbers, in order of first appearance: the first piece's names in their order; each later
  // piece's names looked up on the pool (a name is first guessed to be the one after its predecessor's);
  // then, piece after piece, the names that no earlier piece holds. Each distinct name is checked to be
  // UTF-8 once, when it is numbered: it is copied into the output.
  std::unordered_map<std::string_view, std::uint32_t> numbers;
  std::vector<std::string_view> spelled;
  const auto number = [&](Piece& piece, std::size_t l) -> Status {
    auto [it, added] = numbers.try_emplace(piece.spelled[l], static_cast<std::uint32_t>(spelled.size()));
    if (added) {
      if (!is_valid_utf8(piece.spelled[l])) return fail(not_utf8(piece, l, p.local.get()));
      if (spelled.size() == kNone) return fail(FactorError::eval("too many instruments"));
      spelled.push_back(piece.spelled[l]);
    }
    piece.instrument[l] = it->second;
    return {};
  };
  for (Piece& piece : p.pieces) piece.instrument.assign(piece.spelled.size(), kNone);
  if (!p.pieces.empty()) {
    for (std::size_t l = 0; l < p.pieces.front().spelled.size(); ++l)
      if (auto done = number(p.pieces.front(), l); !done) return done;
  }
  parallel_for(p.pieces.size() - std::min<std::size_t>(1, p.pieces.size()), [&](std::size_t k) {
    Piece& piece = p.pieces[k + 1];
    for (std::size_t l = 0; l < piece.spelled.size(); ++l) {
      const std::uint32_t guess = l > 0 && piece.instrument[l - 1] != kNone ? piece.instrument[l - 1] + 1 : kNone;
      if (guess < spelled.size() && spelled[guess] == piece.spelled[l]) {
        piece.instrument[l] = guess;
      } else if (const auto it = numbers.find(piece.spelled[l]); it != numbers.end()) {
        piece.instrument[l] = it->second;
      }
    }
  });
  for (std::size_t k = 1; k < p.pieces.size(); ++k) {
    Piece& piece = p.pieces[k];
    for (std::size_t l = 0; l < piece.spelled.size(); ++l)
      if (piece.instrument[l] == kNone)
        if (auto done = number(piece, l); !done) return done;
  }
  // The rows per instrument, and each piece's first slot of each.
  p.counts.assign(spelled.size(), 0);
  for (Piece& piece : p.pieces) {
    piece.first_slot.resize(piece.spelled.size());
    for (std::size_t l = 0; l < piece.spelled.size(); ++l) {
      const std::uint32_t g = piece.instrument[l];
      piece.first_slot[l] = p.counts[g];
      p.counts[g] += piece.count[l];
      if (p.counts[g] > kNone) return fail(FactorError::eval(fmt("instrument '{}' has too many rows", spelled[g])));
    }
  }
  p.names.assign(spelled.begin(), spelled.end());

  // Names are keys without regard to case: two spellings of one name would merge two instruments.
  CaseInsensitiveMap<std::uint32_t> folded;
  folded.reserve(p.names.size());
  for (std::uint32_t i = 0; i < p.names.size(); ++i) {
    auto [it, added] = folded.try_emplace(p.names[i], i);
    if (!added)
      return fail(FactorError::eval(fmt("instruments '{}' and '{}' differ only in case; write each instrument's "
                                        "name one way", p.names[it->second], p.names[i])));
  }
  return {};
}

std::int64_t nanos_per_unit(TimestampUnit unit) {
  switch (unit) {
    case TimestampUnit::Second: return 1'000'000'000;
    case TimestampUnit::Millisecond: return 1'000'000;
    case TimestampUnit::Microsecond: return 1'000;
    case TimestampUnit::Nanosecond: return 1;
  }
  return 1;
}

Status check_dates(std::span<const RecordBatch> batches, std::size_t col) {
  const std::int64_t scale = nanos_per_unit(batches.front().field(col).type.unit);
  std::size_t row = 0;
  for (const RecordBatch& batch : batches) {
    const ArrayView& view = batch.column(col);
    if (view.null_count() > 0) return fail(column_has_nulls(kDt));
    if (scale == 1) continue;
    const std::int64_t high = std::numeric_limits<std::int64_t>::max() / scale;
    const std::int64_t low = std::numeric_limits<std::int64_t>::min() / scale;
    for (const std::int64_t v : view.values<std::int64_t>()) {
      if (v > high || v < low)
        return fail(FactorError::eval(fmt("column 'dt' value {} at row {} is outside the nanosecond range "
                                          "(1677-09-21 to 2262-04-11)", v, row)));
      ++row;
    }
  }
  return {};
}

template <class T>
void convert_rows(const ArrayView& view, std::int64_t begin, std::int64_t end, double* out) {
  const T* values = view.values<T>().data();
  if (view.null_count() == 0) {
    for (std::int64_t r = begin; r < end; ++r) *out++ = static_cast<double>(values[r]);
  } else {
    for (std::int64_t r = begin; r < end; ++r)
      *out++ = view.is_valid(r) ? static_cast<double>(values[r]) : std::numeric_limits<double>::quiet_NaN();
  }
}

// Rows [begin, end) of a field column as doubles, nulls as NaN: the column's own memory when it holds
// doubles and no null, else converted into scratch.
std::span<const double> field_rows(const ArrayView& view, std::int64_t begin, std::int64_t end,
                                   std::vector<double>& scratch) {
  const auto n = static_cast<std::size_t>(end - begin);
  if (view.type().id == TypeId::Float64 && view.null_count() == 0)
    return view.values<double>().subspan(static_cast<std::size_t>(begin), n);
  if (scratch.size() < n) scratch.resize(n);
  double* out = scratch.data();
  switch (view.type().id) {
    case TypeId::Int8: convert_rows<std::int8_t>(view, begin, end, out); break;
    case TypeId::UInt8: convert_rows<std::uint8_t>(view, begin, end, out); break;
    case TypeId::Int16: convert_rows<std::int16_t>(view, begin, end, out); break;
    case TypeId::UInt16: convert_rows<std::uint16_t>(view, begin, end, out); break;
    case TypeId::Int32: convert_rows<std::int32_t>(view, begin, end, out); break;
    case TypeId::UInt32: convert_rows<std::uint32_t>(view, begin, end, out); break;
    case TypeId::Int64: convert_rows<std::int64_t>(view, begin, end, out); break;
    case TypeId::UInt64: convert_rows<std::uint64_t>(view, begin, end, out); break;
    case TypeId::Float32: convert_rows<float>(view, begin, end, out); break;
    case TypeId::Float64: convert_rows<double>(view, begin, end, out); break;
    default: fault("not a field type");
  }
  return {out, n};
}

// The rows of one window of a piece by instrument (a stable counting sort by local number): the rows in
// that order, and each instrument's first position in it and row count.
struct WindowOrder {
  std::span<std::uint32_t> order;  // rows of the window, instrument after instrument
  std::span<std::uint32_t> first;  // by local number
  std::span<std::uint32_t> count;  // by local number

  void sort(const std::uint32_t* local, std::size_t n) {
    std::fill(count.begin(), count.end(), 0);
    for (std::size_t r = 0; r < n; ++r) ++count[local[r]];
    for (std::uint32_t l = 0, sum = 0; l < count.size(); ++l) {
      first[l] = sum;
      sum += count[l];
    }
    const std::span<std::uint32_t> cursor = first;  // advanced here, set back below
    for (std::size_t r = 0; r < n; ++r) order[cursor[local[r]]++] = static_cast<std::uint32_t>(r);
    for (std::size_t l = 0; l < count.size(); ++l) first[l] -= count[l];
  }

  // The values of the window's rows in that order (element j: the value of the j-th row), read where they
  // are written: scattered reads overlap, scattered writes would queue.
  template <class U, class F>
  auto arranged(const U* values, F convert) const {
    return Arranged<U, F>{order.data(), values, convert};
  }

  template <class U, class F>
  struct Arranged {
    const std::uint32_t* order;
    const U* values;
    F convert;
    auto operator[](std::size_t j) const { return convert(values[order[j]]); }
    Arranged operator+(std::size_t k) const { return {order + k, values, convert}; }
  };
};

// A gathering thread's working memory, kept from piece to piece and from call to call, so that its
// pages are mapped once.
struct GatherScratch {
  std::vector<std::uint32_t> order, first, count;
  std::vector<DateTime> pending_dates;
  std::vector<double> pending, converted, registers;
  std::vector<std::vector<double>> row_converted, results;

  // Lets go of the memory a large piece took beyond what is kept for the next one.
  void trim() {
    std::size_t bytes = 0;
    const auto add = [&](const auto& v) { bytes += v.capacity() * sizeof(v[0]); };
    add(order), add(first), add(count), add(pending_dates), add(pending);
    add(converted), add(registers);
    for (const auto& v : row_converted) add(v);
    for (const auto& v : results) add(v);
    if (bytes > kKeptScratchBytes) *this = GatherScratch();
  }

  // The first n elements of v, which grows to hold them.
  template <class T>
  static std::span<T> room(std::vector<T>& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
    return {v.data(), n};
  }
  template <class T>
  static std::vector<std::vector<T>>& rooms(std::vector<std::vector<T>>& v, std::size_t count, std::size_t n) {
    if (v.size() < count) v.resize(count);
    for (std::size_t i = 0; i < count; ++i) room(v[i], n);
    return v;
  }
};

// Where a piece's instruments write: each one's first slot in the blocks and its next one.
struct Lanes {
  std::vector<std::uint64_t> start, next;
};

// One column of a piece's rows on its way into its block: each window's rows, arranged by instrument,
// leave as one run per instrument. With few instruments per piece the runs go out in whole lines past
// the caches (the open line of each instrument waits for its next run); with many, each instrument's
// share of a window is too small to fill lines before the piece ends, and the runs are copied as they are.
template <class T>
class ColumnScatter {
public:
  // pending: room for the open lines of every lane, when they are held.
  ColumnScatter(T* block, T* pending, bool whole_lines) : block_(block), whole_lines_(whole_lines), lines_(block, pending) {}

  // Writes each instrument's run: the values of `arranged` (the window's values by instrument) from its
  // first position on.
  template <class Arranged>
  void write(const WindowOrder& order, const Lanes& lanes, const Arranged& arranged) {
    for (std::size_t l = 0; l < lanes.next.size(); ++l) {
      const std::uint32_t n = order.count[l];
      if (n == 0) continue;
      const Arranged run = arranged + order.first[l];
      if (whole_lines_) {
        lines_.write(l, lanes.start[l], lanes.next[l], run, n);
      } else {
        for (std::uint32_t i = 0; i < n; ++i) block_[lanes.next[l] + i] = run[i];
      }
    }
  }

  void flush(const Lanes& lanes) {
    if (!whole_lines_) return;
    for (std::size_t l = 0; l < lanes.next.size(); ++l) lines_.flush(l, lanes.start[l], lanes.next[l]);
  }

private:
  T* block_;
  bool whole_lines_;
  LineScatter<T> lines_;
};

// The blocks every instrument of a gathered panel views.
struct PanelBlocks {
  std::shared_ptr<void> dates;
  std::vector<std::shared_ptr<double[]>> fields;
};

static_assert(sizeof(DateTime) == sizeof(std::int64_t) && std::is_trivially_copyable_v<DateTime>);

// A block of n date-times, left uninitialised: every slot is assigned before it is read.
std::shared_ptr<void> date_block(std::size_t n) { return take_buffer(n * sizeof(DateTime)); }

}  // namespace

Result<PanelPlan> plan_panel(std::span<const RecordBatch> batches) {
  PanelPlan p;
  p.batches = batches;
  if (batches.empty()) return p;
  const RecordBatch& first = batches.front();
  for (const RecordBatch& b : batches)
    if (b.schema_ptr() != first.schema_ptr()) fault("extract_panel needs batches of one schema");

  const auto dt_col = first.find_column(kDt);
  if (!dt_col) return fail(column_not_found(kDt));
  const auto symbol_col = first.find_column(kSymbol);
  if (!symbol_col) return fail(column_not_found(kSymbol));
  const TypeId symbol_type = first.field(*symbol_col).type.id;
  if (symbol_type != TypeId::Utf8 && symbol_type != TypeId::LargeUtf8)
    return fail(FactorError::eval("symbol column must be string type (Utf8 or LargeUtf8)"));
  if (first.field(*dt_col).type.id != TypeId::Timestamp)
    return fail(FactorError::eval("date column must be timestamp type"));
  p.dt_column = *dt_col;

  std::size_t total = 0;
  for (const RecordBatch& b : batches) total += static_cast<std::size_t>(b.num_rows());
  if (auto placed = place_rows(batches, *symbol_col, total, p); !placed) return fail(std::move(placed.error()));
  if (auto dates = check_dates(batches, *dt_col); !dates) return fail(std::move(dates.error()));

  // Field columns: a later column whose name equals an earlier one's (ignoring case) supplies the values,
  // under the earlier column's name.
  CaseInsensitiveMap<std::size_t> source_of;
  for (std::size_t c = 0; c < first.num_columns(); ++c) {
    if (c == *dt_col || c == *symbol_col || !is_field_type(first.field(c).type.id)) continue;
    std::string key = normalize_field_name(first.field(c).name);
    if (auto it = source_of.find(key); it != source_of.end()) {
      p.fields[it->second].column = c;
    } else {
      source_of.emplace(key, p.fields.size());
      p.fields.push_back({std::move(key), c});
    }
  }
  return p;
}

GatheredPanel gather_panel(const PanelPlan& p, const std::function<bool(std::string_view key)>& wanted,
                           const RowColumns* row_columns) {
  std::vector<const PanelPlan::FieldSource*> sources;
  for (const PanelPlan::FieldSource& source : p.fields)
    if (!wanted || wanted(source.key)) sources.push_back(&source);
  // The columns of the table that the row columns read, and each program's inputs among them.
  std::vector<std::size_t> row_sources;
  std::vector<std::vector<std::size_t>> program_inputs;
  if (row_columns != nullptr) {
    CaseInsensitiveMap<std::size_t> source_of;
    for (const RowProgram* program : row_columns->programs) {
      std::vector<std::size_t>& inputs = program_inputs.emplace_back();
      for (const std::string& key : program->fields()) {
        const auto it = std::find_if(p.fields.begin(), p.fields.end(), [&](const PanelPlan::FieldSource& f) {
          return CaseInsensitiveEqual{}(f.key, key);
        });
        if (it == p.fields.end()) fault("a row column reads a field the table lacks");
        auto [at, added] = source_of.try_emplace(it->key, row_sources.size());
        if (added) row_sources.push_back(it->column);
        inputs.push_back(at->second);
      }
    }
  }
  const std::size_t instruments = p.names.size();
  const std::size_t columns = sources.size();

  // Instruments in byte order of their names; each one's first place in the blocks.
  std::vector<std::uint32_t> by_name(instruments);
  std::iota(by_name.begin(), by_name.end(), std::uint32_t{0});
  std::sort(by_name.begin(), by_name.end(), [&](std::uint32_t a, std::uint32_t b) { return p.names[a] < p.names[b]; });
  std::vector<std::uint64_t> first_place(instruments);
  std::uint64_t total = 0;
  for (const std::uint32_t i : by_name) {
    first_place[i] = total;
    total += p.counts[i];
  }

  auto blocks = std::make_shared<PanelBlocks>();
  blocks->dates = date_block(total);
  auto* dates = static_cast<DateTime*>(blocks->dates.get());
  std::vector<double*> field_block(columns);
  for (std::size_t c = 0; c < columns; ++c) {
    blocks->fields.push_back(take_array<double>(total));
    field_block[c] = blocks->fields.back().get();
  }
  const std::size_t computed = row_columns != nullptr ? row_columns->programs.size() : 0;

  // One task per piece: its rows a window at a time, every column of the window converted once (read in
  // place when it needs no conversion), arranged by instrument in the first cache levels and written out
  // one run per instrument.
  if (!p.batches.empty()) {
    const std::int64_t scale = nanos_per_unit(p.batches.front().field(p.dt_column).type.unit);
    parallel_for(p.pieces.size(), [&](std::size_t k) {
      struct Fence {
        ~Fence() { finish_streaming(); }
      } fence;
      const Piece& piece = p.pieces[k];
      const RecordBatch& batch = p.batches[piece.batch];
      const std::uint32_t* local = p.local.get() + piece.first_row;
      const std::size_t lanes_count = piece.instrument.size();
      Lanes lanes{std::vector<std::uint64_t>(lanes_count), {}};
      for (std::size_t l = 0; l < lanes_count; ++l) lanes.start[l] = first_place[piece.instrument[l]] + piece.first_slot[l];
      lanes.next = lanes.start;
      const bool whole_lines = lanes_count * kLineBytes * (1 + columns + computed) <= kHeldLinesBudget;
      thread_local GatherScratch scratch;
      constexpr std::size_t kLine = LineScatter<double>::kLine;
      const std::size_t held = whole_lines ? lanes_count * kLine : 0;
      const std::span<double> pending = GatherScratch::room(scratch.pending, held * (columns + computed));
      ColumnScatter<DateTime> date_out(dates, GatherScratch::room(scratch.pending_dates, held).data(), whole_lines);
      std::vector<ColumnScatter<double>> field_out, computed_out;
      for (std::size_t c = 0; c < columns; ++c) field_out.emplace_back(field_block[c], pending.data() + c * held, whole_lines);
      for (std::size_t c = 0; c < computed; ++c)
        computed_out.emplace_back(row_columns->dest[c].data(), pending.data() + (columns + c) * held, whole_lines);

      WindowOrder order{GatherScratch::room(scratch.order, kWindowRows), GatherScratch::room(scratch.first, lanes_count),
                        GatherScratch::room(scratch.count, lanes_count)};
      std::vector<std::vector<double>>& results =
          GatherScratch::rooms(scratch.results, std::min(computed, kColumnsPerGroup), kWindowRows);
      std::vector<std::vector<double>>& row_scratch = GatherScratch::rooms(scratch.row_converted, row_sources.size(), 0);
      std::vector<double>& converted = scratch.converted;
      std::vector<double>& registers = scratch.registers;
      std::vector<const double*> row_inputs(row_sources.size()), inputs;
      const std::int64_t* dt = batch.column(p.dt_column).values<std::int64_t>().data();
      const auto same = [](auto v) { return v; };
      for (std::int64_t begin = piece.begin; begin < piece.end; begin += static_cast<std::int64_t>(kWindowRows)) {
        const std::int64_t end = std::min(piece.end, begin + static_cast<std::int64_t>(kWindowRows));
        const auto n = static_cast<std::size_t>(end - begin);
        order.sort(local + (begin - piece.begin), n);

        date_out.write(order, lanes, order.arranged(dt + begin, [scale](std::int64_t v) { return DateTime::from_nanos(v * scale); }));
        for (std::size_t c = 0; c < columns; ++c)
          field_out[c].write(order, lanes, order.arranged(field_rows(batch.column(sources[c]->column), begin, end, converted).data(), same));
        if (computed > 0) {
          for (std::size_t f = 0; f < row_sources.size(); ++f)
            row_inputs[f] = field_rows(batch.column(row_sources[f]), begin, end, row_scratch[f]).data();
          // The row columns a few at a time, each group a run of rows at a time, so that the fields that
          // several of them read are read from memory once.
          for (std::size_t group = 0; group < computed; group += kColumnsPerGroup) {
            const std::size_t group_end = std::min(computed, group + kColumnsPerGroup);
            for (std::size_t from = 0; from < n; from += kRunRows) {
              const std::size_t m = std::min(kRunRows, n - from);
              for (std::size_t c = group; c < group_end; ++c) {
                if (row_columns->programs[c]->field_as_is()) continue;  // arranged from the field itself
                inputs.clear();
                for (const std::size_t f : program_inputs[c]) inputs.push_back(row_inputs[f] + from);
                row_columns->programs[c]->run(inputs, std::span(results[c - group]).subspan(from, m), registers);
              }
            }
            for (std::size_t c = group; c < group_end; ++c) {
              const auto field = row_columns->programs[c]->field_as_is();
              computed_out[c].write(order, lanes,
                                    order.arranged(field ? row_inputs[program_inputs[c][*field]] : results[c - group].data(), same));
            }
          }
        }
        for (std::size_t l = 0; l < lanes_count; ++l) lanes.next[l] += order.count[l];
      }
      date_out.flush(lanes);
      for (auto& out : field_out) out.flush(lanes);
      for (auto& out : computed_out) out.flush(lanes);
      scratch.trim();
    });
  }

  // The date-times block doubles as the dt column: Arrow reads it as the nanoseconds it holds.
  std::shared_ptr<std::int64_t[]> nanos(blocks->dates, static_cast<std::int64_t*>(blocks->dates.get()));
  GatheredPanel gathered{Panel(), ExportBuffer<std::int64_t>(std::move(nanos), total)};
  gathered.panel.reserve(instruments);
  for (std::size_t i = 0; i < instruments; ++i) {
    FieldViews views;
    views.reserve(columns);
    for (std::size_t c = 0; c < columns; ++c)
      views.emplace(sources[c]->key, std::span<const double>(field_block[c] + first_place[i], p.counts[i]));
    auto data =
        FactorData::view(std::span<const DateTime>(dates + first_place[i], p.counts[i]), std::move(views), blocks);
    if (!data) fault("a gathered field's length differs from its dates'");
    gathered.panel.emplace(p.names[i], std::move(*data));
  }
  return gathered;
}

Result<Panel> extract_panel(std::span<const RecordBatch> batches) {
  auto plan = plan_panel(batches);
  if (!plan) return fail(std::move(plan.error()));
  return std::move(gather_panel(*plan).panel);
}

}  // namespace lirn
