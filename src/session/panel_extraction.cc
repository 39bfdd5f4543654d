#include "session/panel_extraction.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "arrow/buffer_pool.h"
#include "common/fault.h"
#include "common/format.h"
#include "common/thread_pool.h"
#include "common/unicode.h"

namespace lirn {
namespace {

constexpr const char* kDt = "dt";
constexpr const char* kSymbol = "symbol";
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// Fewest input rows per chunk while the rows are placed.
constexpr std::size_t kPlaceGrain = 1 << 16;
// Instruments whose rows of a piece are scattered together.
constexpr std::size_t kScatterBlock = 256;
// Instruments per claimed task while their buffers are allocated.
constexpr std::size_t kAllocateGrain = 16;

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

// Numbers the instruments of one piece and writes each row's local number. Most inputs list the
// instruments in one recurring order (date after date) or one instrument's rows together, so a row's
// instrument is guessed first (the one that followed the previous row's instrument last time, which
// covers both orders, then the previous row's) and only a miss is hashed.
void number_piece(const ArrayView& symbols, Piece& piece, std::uint32_t* local) {
  std::unordered_map<std::string_view, std::uint32_t> numbers;
  std::vector<std::uint32_t> next_of;  // by number: the instrument that followed it last time
  std::uint32_t prev = kNone;
  for (std::int64_t i = piece.begin; i < piece.end; ++i) {
    const std::string_view s = symbols.string(i);
    std::uint32_t number;
    if (prev != kNone && next_of[prev] != kNone && piece.spelled[next_of[prev]] == s) {
      number = next_of[prev];
    } else if (prev != kNone && piece.spelled[prev] == s) {
      number = prev;
    } else {
      auto [it, added] = numbers.try_emplace(s, static_cast<std::uint32_t>(piece.spelled.size()));
      if (added) {
        piece.spelled.push_back(s);
        piece.count.push_back(0);
        next_of.push_back(kNone);
      }
      number = it->second;
    }
    if (prev != kNone) next_of[prev] = number;
    prev = number;
    ++piece.count[number];
    local[i - piece.begin] = number;
  }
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
  std::unordered_map<std::string_view, std::uint32_t> numbers;
  std::vector<std::string_view> spelled;
  for (Piece& piece : p.pieces) {
    piece.instrument.resize(piece.spelled.size());
    piece.first_slot.resize(piece.spelled.size());
    for (std::size_t l = 0; l < piece.spelled.size(); ++l) {
      auto [it, added] = numbers.try_emplace(piece.spelled[l], static_cast<std::uint32_t>(spelled.size()));
      if (added) {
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

// The rows of a piece (numbered from its first row) ordered block after block, a block being the rows of
// kScatterBlock consecutive local numbers, each block's rows ascending: scattered in this order, the
// writes of one block go to few enough places to stay in the caches and the address translation buffer.
void block_order(const Piece& piece, const std::uint32_t* local, std::vector<std::uint32_t>& order) {
  const std::size_t n = static_cast<std::size_t>(piece.end - piece.begin);
  const std::size_t blocks = (piece.spelled.size() + kScatterBlock - 1) / kScatterBlock;
  order.resize(n);
  if (blocks <= 1) {
    std::iota(order.begin(), order.end(), std::uint32_t{0});
    return;
  }
  std::vector<std::size_t> start(blocks + 1, 0);
  for (std::size_t r = 0; r < n; ++r) ++start[local[r] / kScatterBlock + 1];
  for (std::size_t b = 0; b < blocks; ++b) start[b + 1] += start[b];
  for (std::size_t r = 0; r < n; ++r) order[start[local[r] / kScatterBlock]++] = static_cast<std::uint32_t>(r);
}

// Writes the rows of one piece of a column, in `order`, straight into their places: next[local number]
// points at the place of the instrument's next row (and moves on), which gets convert(value), or if_null
// for a null slot.
template <class In, class Out, class Convert>
void scatter(const ArrayView& view, const Piece& piece, const std::uint32_t* local, std::span<const std::uint32_t> order,
             Out** next, Convert convert, Out if_null) {
  const In* values = view.values<In>().data() + piece.begin;
  if (view.null_count() == 0) {
    for (const std::uint32_t r : order) *next[local[r]]++ = convert(values[r]);
  } else {
    for (const std::uint32_t r : order)
      *next[local[r]]++ = view.is_valid(piece.begin + r) ? convert(values[r]) : if_null;
  }
}

template <class T>
void scatter_as_double(const ArrayView& view, const Piece& piece, const std::uint32_t* local,
                       std::span<const std::uint32_t> order, double** next) {
  scatter<T, double>(view, piece, local, order, next, [](T v) { return static_cast<double>(v); },
                     std::numeric_limits<double>::quiet_NaN());
}

void scatter_field(const ArrayView& view, const Piece& piece, const std::uint32_t* local,
                   std::span<const std::uint32_t> order, double** next) {
  switch (view.type().id) {
    case TypeId::Int8: return scatter_as_double<std::int8_t>(view, piece, local, order, next);
    case TypeId::UInt8: return scatter_as_double<std::uint8_t>(view, piece, local, order, next);
    case TypeId::Int16: return scatter_as_double<std::int16_t>(view, piece, local, order, next);
    case TypeId::UInt16: return scatter_as_double<std::uint16_t>(view, piece, local, order, next);
    case TypeId::Int32: return scatter_as_double<std::int32_t>(view, piece, local, order, next);
    case TypeId::UInt32: return scatter_as_double<std::uint32_t>(view, piece, local, order, next);
    case TypeId::Int64: return scatter_as_double<std::int64_t>(view, piece, local, order, next);
    case TypeId::UInt64: return scatter_as_double<std::uint64_t>(view, piece, local, order, next);
    case TypeId::Float32: return scatter_as_double<float>(view, piece, local, order, next);
    case TypeId::Float64: return scatter_as_double<double>(view, piece, local, order, next);
    default: fault("not a field type");
  }
}

// Where each instrument of a piece writes its first row of one column.
template <class T>
void point_at_first_rows(const Piece& piece, std::span<T* const> base, std::vector<T*>& next) {
  next.resize(piece.instrument.size());
  for (std::size_t l = 0; l < next.size(); ++l) next[l] = base[piece.instrument[l]] + piece.first_slot[l];
}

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

Panel gather_panel(const PanelPlan& p, const std::function<bool(std::string_view key)>& wanted) {
  std::vector<const PanelPlan::FieldSource*> sources;
  for (const PanelPlan::FieldSource& source : p.fields)
    if (!wanted || wanted(source.key)) sources.push_back(&source);
  const std::size_t instruments = p.names.size();
  const std::size_t columns = sources.size();

  // Every instrument's buffers, allocated on the pool; base pointers per column, then per instrument.
  std::vector<std::vector<DateTime>> dates(instruments);
  std::vector<FieldMap> fields(instruments);
  std::vector<DateTime*> date_base(instruments);
  std::vector<double*> field_base(columns * instruments);
  parallel_for(
      instruments,
      [&](std::size_t i) {
        dates[i].resize(p.counts[i]);
        date_base[i] = dates[i].data();
        fields[i].reserve(columns);
        for (std::size_t c = 0; c < columns; ++c) {
          auto [it, added] = fields[i].emplace(sources[c]->key, std::vector<double>(p.counts[i]));
          field_base[c * instruments + i] = it->second.data();
        }
      },
      kAllocateGrain);

  // Every row written straight into its place: one task per piece and column, so that the pool stays
  // balanced; each piece's rows are put in block order once, for all its columns.
  if (!p.batches.empty()) {
    const std::int64_t scale = nanos_per_unit(p.batches.front().field(p.dt_column).type.unit);
    std::vector<std::vector<std::uint32_t>> orders(p.pieces.size());
    parallel_for(p.pieces.size(), [&](std::size_t k) {
      block_order(p.pieces[k], p.local.get() + p.pieces[k].first_row, orders[k]);
    });
    parallel_for(p.pieces.size() * (columns + 1), [&](std::size_t task) {
      const std::size_t k = task / (columns + 1);
      const std::size_t c = task % (columns + 1);
      const Piece& piece = p.pieces[k];
      const RecordBatch& batch = p.batches[piece.batch];
      const std::uint32_t* local = p.local.get() + piece.first_row;
      if (c == columns) {
        std::vector<DateTime*> next;
        point_at_first_rows<DateTime>(piece, date_base, next);
        scatter<std::int64_t, DateTime>(
            batch.column(p.dt_column), piece, local, orders[k], next.data(),
            [scale](std::int64_t v) { return DateTime::from_nanos(v * scale); }, DateTime());
      } else {
        std::vector<double*> next;
        point_at_first_rows<double>(piece, std::span<double* const>(field_base).subspan(c * instruments, instruments),
                                    next);
        scatter_field(batch.column(sources[c]->column), piece, local, orders[k], next.data());
      }
    });
  }

  Panel panel;
  panel.reserve(instruments);
  for (std::size_t i = 0; i < instruments; ++i) {
    auto data = FactorData::create(std::move(dates[i]), std::move(fields[i]));
    if (!data) fault("a gathered field's length differs from its dates'");
    panel.emplace(p.names[i], std::move(*data));
  }
  return panel;
}

Result<Panel> extract_panel(std::span<const RecordBatch> batches) {
  auto plan = plan_panel(batches);
  if (!plan) return fail(std::move(plan.error()));
  return gather_panel(*plan);
}

}  // namespace lirn
