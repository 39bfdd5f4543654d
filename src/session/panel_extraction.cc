#include "session/panel_extraction.h"

#include <algorithm>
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
#include "common/thread_pool.h"
#include "common/unicode.h"
#include "session/instrument_numbering.h"
#include "session/window_gather.h"

namespace lirn {
namespace {

constexpr const char* kDt = "dt";
constexpr const char* kSymbol = "symbol";
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// Fewest input rows per chunk while the rows are placed.
constexpr std::size_t kPlaceGrain = 1 << 16;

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
  p.pieces = cut_pieces(batches, std::max(kPlaceGrain, total / std::max<std::size_t>(1, pool_size())));
  p.local = take_array<std::uint32_t>(total);
  parallel_for(p.pieces.size(), [&](std::size_t k) {
    Piece& piece = p.pieces[k];
    number_piece(batches[piece.batch].column(symbol_col), piece, p.local.get() + piece.first_row);
  });

  // The table's numbers, in order of first appearance: the first piece's names in their order; each later
  // piece's names looked up on the pool (a name is first guessed to be the one after its predecessor's);
  // then, piece after piece, the names that no earlier piece holds. Each distinct name is checked to be
  // UTF-8 once, when it is numbered: it is copied into the output.
  NameNumbers numbers;
  const std::vector<std::string_view>& spelled = numbers.names();
  const auto number = [&](Piece& piece, std::size_t l) -> Status {
    if (spelled.size() == kNone) return fail(FactorError::eval("too many instruments"));
    const auto [g, added] = numbers.add(piece.spelled[l]);
    if (added && !is_valid_utf8(piece.spelled[l])) return fail(not_utf8(piece, l, p.local.get()));
    piece.instrument[l] = g;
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
      } else if (const auto g = numbers.find(piece.spelled[l])) {
        piece.instrument[l] = *g;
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
  std::vector<std::size_t> field_columns(columns);
  for (std::size_t c = 0; c < columns; ++c) {
    blocks->fields.push_back(take_array<double>(total));
    field_block[c] = blocks->fields.back().get();
    field_columns[c] = sources[c]->column;
  }

  // One task per piece.
  if (!p.batches.empty()) {
    const GatherTargets targets{first_place, dates, nanos_per_unit(p.batches.front().field(p.dt_column).type.unit),
                                field_columns, field_block, row_columns, row_sources, program_inputs};
    parallel_for(p.pieces.size(), [&](std::size_t k) { gather_piece(p, p.pieces[k], targets); });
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
