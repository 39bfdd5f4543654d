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
// Rows per run while the row columns of a window are computed.
constexpr std::size_t kEvalRows = 4096;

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

// Numbers the instruments of one piece and writes each row's local number. Most inputs list the
// instruments in one recurring order (date after date) or one instrument's rows together, so a row's
// instrument is guessed: the one a period of rows back, then the one that followed the previous row's
// instrument last time, then the previous row's; only a miss is hashed.
void number_piece(const ArrayView& symbols, Piece& piece, std::uint32_t* local) {
  std::unordered_map<std::string_view, std::uint32_t> numbers;
  std::vector<std::uint32_t> next_of;   // by number: the instrument that followed it last time
  std::vector<std::size_t> last_row;    // by number: its latest row, counted from the piece's first
  std::size_t period = 0;               // rows from one row of an instrument to its next, as last seen
  std::uint32_t prev = kNone;
  const std::string_view last = symbols.string(symbols.length() - 1);
  const char* readable_end = last.data() + last.size();  // offsets ascend: no name ends later
  const auto n = static_cast<std::size_t>(piece.end - piece.begin);
  for (std::size_t r = 0; r < n; ++r) {
    const std::string_view s = symbols.string(piece.begin + static_cast<std::int64_t>(r));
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
    number_piece(batches[piece.batch].column(symbol_col), piece, p.local.get() + piece.first_row);
  });

  // Piece after piece: the table's numbers, the rows per instrument, and each piece's first slot of each.
  // Each distinct name is checked to be UTF-8 once, when it is first met: it is copied into the output.
  std::unordered_map<std::string_view, std::uint32_t> numbers;
  std::vector<std::string_view> spelled;
  for (Piece& piece : p.pieces) {
    piece.instrument.resize(piece.spelled.size());
    piece.first_slot.resize(piece.spelled.size());
    for (std::size_t l = 0; l < piece.spelled.size(); ++l) {
      auto [it, added] = numbers.try_emplace(piece.spelled[l], static_cast<std::uint32_t>(spelled.size()));
      if (added) {
        if (!is_valid_utf8(piece.spelled[l])) return fail(not_utf8(piece, l, p.local.get()));
        if (spelled.size() == kNone) return fail(FactorError::eval("too many instruments"));
        spelled.push_back(piece.spelled[l]);
        p.counts.push_back(0);
      }
      const std::uint32_t g = it->second;
      piece.instrument[l] = g;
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

// Where the rows of a window go: the rows in the order they are written, each with its place.
struct Placement {
  std::span<const std::uint32_t> order;
  const std::uint64_t* place;

  template <class T>
  void write(const T* values, T* block) const {
    for (std::size_t j = 0; j < order.size(); ++j) stream_store(block + place[j], values[order[j]]);
  }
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
  // The fields the row columns read, by the table's columns that supply them.
  std::vector<std::pair<const std::string*, std::size_t>> row_sources;
  if (row_columns != nullptr) {
    for (const std::string& key : row_columns->fields) {
      const auto it = std::find_if(p.fields.begin(), p.fields.end(), [&](const PanelPlan::FieldSource& f) {
        return CaseInsensitiveEqual{}(f.key, key);
      });
      if (it != p.fields.end()) row_sources.emplace_back(&it->key, it->column);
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
  const std::size_t computed = row_columns != nullptr ? row_columns->dest.size() : 0;

  // One task per piece: its rows a window at a time, every column of the window converted once (in place
  // when it needs no conversion) and written straight into its places.
  if (!p.batches.empty()) {
    const std::int64_t scale = nanos_per_unit(p.batches.front().field(p.dt_column).type.unit);
    parallel_for(p.pieces.size(), [&](std::size_t k) {
      struct Fence {
        ~Fence() { finish_streaming(); }
      } fence;
      const Piece& piece = p.pieces[k];
      const RecordBatch& batch = p.batches[piece.batch];
      const std::uint32_t* local = p.local.get() + piece.first_row;
      std::vector<std::uint64_t> next(piece.instrument.size());
      for (std::size_t l = 0; l < next.size(); ++l) next[l] = first_place[piece.instrument[l]] + piece.first_slot[l];
      std::vector<std::uint32_t> order(kWindowRows);
      std::vector<std::uint64_t> place(kWindowRows);
      std::vector<std::uint32_t> bin_start(piece.instrument.size() + 1);
      std::vector<DateTime> window_dates(kWindowRows);
      std::vector<double> scratch;
      std::vector<std::vector<double>> row_scratch(row_sources.size());
      std::vector<std::vector<double>> results(computed, std::vector<double>(kWindowRows));
      std::vector<std::span<double>> outs(computed);
      const std::int64_t* dt = batch.column(p.dt_column).values<std::int64_t>().data();
      for (std::int64_t begin = piece.begin; begin < piece.end; begin += static_cast<std::int64_t>(kWindowRows)) {
        const std::int64_t end = std::min(piece.end, begin + static_cast<std::int64_t>(kWindowRows));
        const auto n = static_cast<std::size_t>(end - begin);
        const std::uint32_t* window_local = local + (begin - piece.begin);
        // The window's rows by instrument (a counting sort, stable), each with its place: every
        // instrument's rows of the window go to consecutive places.
        std::fill(bin_start.begin(), bin_start.end(), 0);
        for (std::size_t r = 0; r < n; ++r) ++bin_start[window_local[r]];
        for (std::uint32_t l = 0, sum = 0; l < bin_start.size(); ++l) sum += std::exchange(bin_start[l], sum);
        for (std::size_t r = 0; r < n; ++r) order[bin_start[window_local[r]]++] = static_cast<std::uint32_t>(r);
        for (std::size_t j = 0; j < n; ++j) place[j] = next[window_local[order[j]]]++;
        const Placement placement{std::span(order).first(n), place.data()};

        for (std::size_t r = 0; r < n; ++r)
          window_dates[r] = DateTime::from_nanos(dt[begin + static_cast<std::int64_t>(r)] * scale);
        placement.write<DateTime>(window_dates.data(), dates);
        for (std::size_t c = 0; c < columns; ++c)
          placement.write<double>(field_rows(batch.column(sources[c]->column), begin, end, scratch).data(),
                                  field_block[c]);
        if (computed == 0) continue;
        // The row columns computed a run of rows at a time, so that the operands stay in the first cache level.
        for (std::size_t from = 0; from < n; from += kEvalRows) {
          const std::size_t to = std::min(n, from + kEvalRows);
          const auto first = begin + static_cast<std::int64_t>(from), last = begin + static_cast<std::int64_t>(to);
          FieldViews views;
          for (std::size_t f = 0; f < row_sources.size(); ++f)
            views.emplace(*row_sources[f].first,
                          field_rows(batch.column(row_sources[f].second), first, last, row_scratch[f]));
          auto run = FactorData::view(std::span(window_dates).subspan(from, to - from), std::move(views), nullptr);
          if (!run) fault("a run's field length differs from its dates'");
          for (std::size_t c = 0; c < computed; ++c) outs[c] = std::span(results[c]).subspan(from, to - from);
          row_columns->compute(*run, outs);
        }
        for (std::size_t c = 0; c < computed; ++c)
          placement.write<double>(results[c].data(), row_columns->dest[c].data());
      }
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
