#include "session/panel_extraction.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
// Input rows per claimed chunk while the columns are scattered.
constexpr std::size_t kScatterGrain = 1 << 15;
// Instruments per claimed task while their buffers are allocated.
constexpr std::size_t kAllocateGrain = 16;

FactorError column_not_found(const char* name) { return FactorError::eval(fmt("column '{}' not found", name)); }
FactorError column_has_nulls(const char* name) { return FactorError::eval(fmt("column '{}' contains null values", name)); }

bool is_field_type(TypeId id) {
  return is_integer(id) || id == TypeId::Float32 || id == TypeId::Float64;
}

// A run of consecutive input rows inside one batch.
struct RowChunk {
  std::size_t batch;
  std::int64_t begin, end;  // rows of the batch
  std::size_t first_row;    // global input row of `begin`
};

std::vector<RowChunk> row_chunks(std::span<const RecordBatch> batches, std::size_t grain) {
  std::vector<RowChunk> chunks;
  std::size_t row = 0;
  for (std::size_t b = 0; b < batches.size(); ++b) {
    const std::int64_t n = batches[b].num_rows();
    for (std::int64_t begin = 0; begin < n; begin += static_cast<std::int64_t>(grain)) {
      const std::int64_t end = std::min(n, begin + static_cast<std::int64_t>(grain));
      chunks.push_back({b, begin, end, row + static_cast<std::size_t>(begin)});
    }
    row += static_cast<std::size_t>(n);
  }
  return chunks;
}

// The instruments of one chunk of rows, numbered in order of first appearance within the chunk.
struct ChunkInstruments {
  std::vector<std::string_view> spelled;  // views into the batches' buffers
  std::vector<std::uint64_t> count;       // rows in the chunk
  std::vector<std::uint64_t> next;        // then: the slot of the chunk's next row of each
  std::vector<std::uint32_t> global;      // then: the instrument's number in the whole table
};

// Numbers the instruments of one chunk and writes each row's local number. Most inputs list the
// instruments in one recurring order (date after date) or one instrument's rows together, so a row's
// instrument is guessed first (the previous row's, then the one that followed the previous row's
// instrument last time) and only a miss is hashed.
void number_chunk(const ArrayView& symbols, const RowChunk& chunk, ChunkInstruments& out, std::uint32_t* local) {
  std::unordered_map<std::string_view, std::uint32_t> numbers;
  std::vector<std::uint32_t> next_of;  // by number: the instrument that followed it last time
  std::uint32_t prev = kNone;
  for (std::int64_t i = chunk.begin; i < chunk.end; ++i) {
    const std::string_view s = symbols.string(i);
    std::uint32_t number;
    if (prev != kNone && out.spelled[prev] == s) {
      number = prev;
    } else if (prev != kNone && next_of[prev] != kNone && out.spelled[next_of[prev]] == s) {
      number = next_of[prev];
    } else {
      auto [it, added] = numbers.try_emplace(s, static_cast<std::uint32_t>(out.spelled.size()));
      if (added) {
        out.spelled.push_back(s);
        out.count.push_back(0);
        next_of.push_back(kNone);
      }
      number = it->second;
    }
    if (prev != kNone) next_of[prev] = number;
    prev = number;
    ++out.count[number];
    local[i - chunk.begin] = number;
  }
}

// Numbers every row's instrument in order of first appearance and lists the rows of each: the chunks
// are numbered on the pool, joined in input order, then every row is placed on the pool.
Status place_rows(std::span<const RecordBatch> batches, std::size_t symbol_col, std::size_t total, PanelPlan& p) {
  for (const RecordBatch& batch : batches)
    if (batch.column(symbol_col).null_count() > 0) return fail(column_has_nulls(kSymbol));
  const std::size_t grain = std::max(kPlaceGrain, total / std::max<std::size_t>(1, pool_size() * 2));
  const std::vector<RowChunk> chunks = row_chunks(batches, grain);
  std::vector<ChunkInstruments> found(chunks.size());
  p.instrument.resize(total);  // each chunk's local numbers first
  parallel_for(chunks.size(), [&](std::size_t k) {
    number_chunk(batches[chunks[k].batch].column(symbol_col), chunks[k], found[k],
                 p.instrument.data() + chunks[k].first_row);
  });

  // Chunk after chunk: the table's numbers, the rows per instrument, and each chunk's first slot of each.
  std::unordered_map<std::string_view, std::uint32_t> numbers;
  std::vector<std::string_view> spelled;
  std::vector<std::uint64_t> counts;
  for (ChunkInstruments& chunk : found) {
    chunk.global.resize(chunk.spelled.size());
    chunk.next.resize(chunk.spelled.size());
    for (std::size_t l = 0; l < chunk.spelled.size(); ++l) {
      auto [it, added] = numbers.try_emplace(chunk.spelled[l], static_cast<std::uint32_t>(spelled.size()));
      if (added) {
        if (spelled.size() == kNone) return fail(FactorError::eval("too many instruments"));
        spelled.push_back(chunk.spelled[l]);
        counts.push_back(0);
      }
      const std::uint32_t g = it->second;
      chunk.global[l] = g;
      chunk.next[l] = counts[g];
      counts[g] += chunk.count[l];
      if (counts[g] > kNone) return fail(FactorError::eval(fmt("instrument '{}' has too many rows", spelled[g])));
    }
  }
  p.names.assign(spelled.begin(), spelled.end());
  p.counts.assign(counts.begin(), counts.end());

  // Names are keys without regard to case: two spellings of one name would merge two instruments.
  CaseInsensitiveMap<std::uint32_t> folded;
  folded.reserve(p.names.size());
  for (std::uint32_t i = 0; i < p.names.size(); ++i) {
    auto [it, added] = folded.try_emplace(p.names[i], i);
    if (!added)
      return fail(FactorError::eval(fmt("instruments '{}' and '{}' differ only in case; write each instrument's "
                                        "name one way", p.names[it->second], p.names[i])));
  }

  // Each row's local number becomes the table's, next to its slot among the instrument's rows.
  p.slot.resize(total);
  parallel_for(chunks.size(), [&](std::size_t k) {
    ChunkInstruments& chunk = found[k];
    std::uint32_t* ids = p.instrument.data() + chunks[k].first_row;
    std::uint32_t* slots = p.slot.data() + chunks[k].first_row;
    const std::size_t n = static_cast<std::size_t>(chunks[k].end - chunks[k].begin);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t l = ids[i];
      ids[i] = chunk.global[l];
      slots[i] = static_cast<std::uint32_t>(chunk.next[l]++);
    }
  });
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

// Writes each row of one chunk of a column straight into its instrument's buffer:
// base[instrument][slot] = convert(value), or if_null for a null slot.
template <class In, class Out, class Convert>
void scatter(const ArrayView& view, const RowChunk& chunk, const PanelPlan& p, std::span<Out* const> base,
             Convert convert, Out if_null) {
  const In* values = view.values<In>().data();
  const std::uint32_t* instrument = p.instrument.data() + chunk.first_row - chunk.begin;
  const std::uint32_t* slot = p.slot.data() + chunk.first_row - chunk.begin;
  if (view.null_count() == 0) {
    for (std::int64_t i = chunk.begin; i < chunk.end; ++i) base[instrument[i]][slot[i]] = convert(values[i]);
  } else {
    for (std::int64_t i = chunk.begin; i < chunk.end; ++i)
      base[instrument[i]][slot[i]] = view.is_valid(i) ? convert(values[i]) : if_null;
  }
}

template <class T>
void scatter_as_double(const ArrayView& view, const RowChunk& chunk, const PanelPlan& p, std::span<double* const> base) {
  scatter<T, double>(view, chunk, p, base, [](T v) { return static_cast<double>(v); },
                     std::numeric_limits<double>::quiet_NaN());
}

void scatter_field(const ArrayView& view, const RowChunk& chunk, const PanelPlan& p, std::span<double* const> base) {
  switch (view.type().id) {
    case TypeId::Int8: return scatter_as_double<std::int8_t>(view, chunk, p, base);
    case TypeId::UInt8: return scatter_as_double<std::uint8_t>(view, chunk, p, base);
    case TypeId::Int16: return scatter_as_double<std::int16_t>(view, chunk, p, base);
    case TypeId::UInt16: return scatter_as_double<std::uint16_t>(view, chunk, p, base);
    case TypeId::Int32: return scatter_as_double<std::int32_t>(view, chunk, p, base);
    case TypeId::UInt32: return scatter_as_double<std::uint32_t>(view, chunk, p, base);
    case TypeId::Int64: return scatter_as_double<std::int64_t>(view, chunk, p, base);
    case TypeId::UInt64: return scatter_as_double<std::uint64_t>(view, chunk, p, base);
    case TypeId::Float32: return scatter_as_double<float>(view, chunk, p, base);
    case TypeId::Float64: return scatter_as_double<double>(view, chunk, p, base);
    default: fault("not a field type");
  }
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

  // Every row written straight into its place, the rows split across the pool.
  if (!p.batches.empty()) {
    const std::vector<RowChunk> chunks = row_chunks(p.batches, kScatterGrain);
    const std::int64_t scale = nanos_per_unit(p.batches.front().field(p.dt_column).type.unit);
    parallel_for(chunks.size(), [&](std::size_t k) {
      const RowChunk& chunk = chunks[k];
      const RecordBatch& batch = p.batches[chunk.batch];
      scatter<std::int64_t, DateTime>(
          batch.column(p.dt_column), chunk, p, date_base,
          [scale](std::int64_t v) { return DateTime::from_nanos(v * scale); }, DateTime());
      for (std::size_t c = 0; c < columns; ++c)
        scatter_field(batch.column(sources[c]->column), chunk, p,
                      std::span<double* const>(field_base).subspan(c * instruments, instruments));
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
