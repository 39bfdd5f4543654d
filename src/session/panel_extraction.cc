#include "session/panel_extraction.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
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
// Fewest input rows per piece while the rows are placed.
constexpr std::size_t kPlaceGrain = 1 << 16;

FactorError column_not_found(const char* name) { return FactorError::eval(fmt("column '{}' not found", name)); }
FactorError column_has_nulls(const char* name) { return FactorError::eval(fmt("column '{}' contains null values", name)); }

bool is_field_type(TypeId id) {
  return is_integer(id) || id == TypeId::Float32 || id == TypeId::Float64;
}

using Piece = PanelPlan::Piece;

// The rows of one chain of a table cut into pieces: each piece half of what is left, down to an eighth of
// the chain, and the last eighth whole. The thread that owns a chain takes its pieces from the front and
// threads without work take them from the back, so that the short ones even out the end.
std::vector<std::size_t> chain_piece_rows(std::size_t rows) {
  std::vector<std::size_t> cut;
  const std::size_t last = std::max(kPlaceGrain, rows / 8);
  while (rows > 0) {
    const std::size_t take = rows <= last ? rows : std::max(last, rows / 2);
    cut.push_back(std::min(take, rows));
    rows -= cut.back();
  }
  return cut;
}

// The batches cut into one chain per thread, each chain into pieces; a piece never spans two batches.
void cut_pieces(std::span<const RecordBatch> batches, std::size_t total, std::size_t threads, PanelPlan& p) {
  const std::size_t chains = std::max<std::size_t>(1, std::min(threads, total / kPlaceGrain));
  std::size_t b = 0, row = 0;  // the batch being cut, and the global input row of its first row
  std::int64_t begin = 0;      // the next row of batch b
  for (std::size_t c = 0; c < chains; ++c) {
    const std::size_t chain_end = c + 1 == chains ? total : total / chains * (c + 1);
    p.chains.push_back(p.pieces.size());
    for (const std::size_t rows : chain_piece_rows(chain_end - (row + static_cast<std::size_t>(begin)))) {
      for (std::size_t left = rows; left > 0;) {
        while (begin == batches[b].num_rows()) {
          row += static_cast<std::size_t>(batches[b].num_rows());
          ++b, begin = 0;
        }
        Piece& piece = p.pieces.emplace_back();
        piece.batch = b;
        piece.begin = begin;
        piece.end = begin + static_cast<std::int64_t>(std::min<std::size_t>(left, static_cast<std::size_t>(batches[b].num_rows() - begin)));
        piece.first_row = row + static_cast<std::size_t>(begin);
        left -= static_cast<std::size_t>(piece.end - begin);
        begin = piece.end;
      }
    }
  }
  p.chains.push_back(p.pieces.size());
}

// The refusal of a piece's instrument l, whose name is not UTF-8, at its first row.
FactorError not_utf8(const Piece& piece, std::size_t l, const std::uint32_t* local) {
  std::size_t r = 0;
  while (local[piece.first_row + r] != l) ++r;
  return FactorError::eval(invalid_utf8_message(kSymbol, piece.first_row + r));
}

// The first name (in order) equal without regard to case to an earlier one, and the earliest such one:
// (earlier, later), or nullopt. Names equal without regard to case hash alike, so only names of one
// hash are compared: the names sorted by hash, with no table of nodes to build.
std::optional<std::pair<std::uint32_t, std::uint32_t>> case_clash(std::span<const std::string> names) {
  std::vector<std::pair<std::size_t, std::uint32_t>> by_hash(names.size());  // (hash, number)
  for (std::uint32_t i = 0; i < names.size(); ++i) by_hash[i] = {CaseInsensitiveHash{}(names[i]), i};
  std::sort(by_hash.begin(), by_hash.end());
  std::optional<std::pair<std::uint32_t, std::uint32_t>> clash;
  for (std::size_t begin = 0, end; begin < by_hash.size(); begin = end) {
    end = begin + 1;
    while (end < by_hash.size() && by_hash[end].first == by_hash[begin].first) ++end;
    // Numbers ascend within one hash: each name is set against the earlier names of its hash.
    for (std::size_t k = begin + 1; k < end; ++k) {
      const std::uint32_t later = by_hash[k].second;
      if (clash && later >= clash->second) break;
      for (std::size_t m = begin; m < k; ++m) {
        if (CaseInsensitiveEqual{}(names[by_hash[m].second], names[later])) {
          clash = {by_hash[m].second, later};
          break;
        }
      }
      if (clash && clash->second == later) break;
    }
  }
  return clash;
}

// Numbers every row's instrument in order of first appearance: the pieces are numbered on the pool,
// then joined in input order.
Status place_rows(std::span<const RecordBatch> batches, std::size_t symbol_col, std::size_t total, PanelPlan& p) {
  for (const RecordBatch& batch : batches)
    if (batch.column(symbol_col).null_count() > 0) return fail(column_has_nulls(kSymbol));
  cut_pieces(batches, total, pool_size(), p);
  p.local = take_array<std::uint32_t>(total);
  std::vector<NameNumbers> piece_names(p.pieces.size());  // by piece: its names by local number
  // Long pieces first, so that the threads that number the last ones finish close together.
  std::vector<std::size_t> longest_first(p.pieces.size());
  std::iota(longest_first.begin(), longest_first.end(), std::size_t{0});
  std::stable_sort(longest_first.begin(), longest_first.end(), [&](std::size_t a, std::size_t b) {
    return p.pieces[a].end - p.pieces[a].begin > p.pieces[b].end - p.pieces[b].begin;
  });
  parallel_for(p.pieces.size(), [&](std::size_t i) {
    const std::size_t k = longest_first[i];
    Piece& piece = p.pieces[k];
    piece_names[k] = number_piece(batches[piece.batch].column(symbol_col), piece, p.local.get() + piece.first_row);
  });

  // The table's numbers, in order of first appearance: the first piece's names in their order; each later
  // piece's names found among the piece before's on the pool (a name is first guessed to follow its
  // predecessor's match there: the pieces of a table list their names in much the same order); then,
  // piece after piece, the names found there take that piece's numbers and the others are numbered: they
  // are new. Each distinct name is checked to be UTF-8 once, when it is numbered: it is copied into the
  // output.
  NameNumbers numbers;
  if (!p.pieces.empty()) numbers.reserve(p.pieces.front().spelled.size());  // most tables list most names there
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
  // By piece and local number: the local number of the same name in the piece before, or none.
  std::vector<std::vector<std::uint32_t>> before_of(p.pieces.size());
  parallel_for(p.pieces.size() - std::min<std::size_t>(1, p.pieces.size()), [&](std::size_t k) {
    const std::vector<std::string_view>& names = p.pieces[k + 1].spelled;
    const std::vector<std::string_view>& before = p.pieces[k].spelled;
    std::vector<std::uint32_t>& same = before_of[k + 1];
    same.assign(names.size(), kNone);
    for (std::size_t l = 0; l < names.size(); ++l) {
      const std::uint32_t guess = l > 0 && same[l - 1] != kNone ? same[l - 1] + 1 : kNone;
      if (guess < before.size() && before[guess] == names[l]) {
        same[l] = guess;
      } else if (const auto m = piece_names[k].find(names[l])) {
        same[l] = *m;
      }
    }
  });
  for (std::size_t k = 1; k < p.pieces.size(); ++k) {
    Piece& piece = p.pieces[k];
    const std::vector<std::uint32_t>& before = p.pieces[k - 1].instrument;
    const std::vector<std::uint32_t>& same = before_of[k];
    for (std::size_t l = 0; l < piece.spelled.size(); ++l) {
      if (same[l] != kNone) {
        piece.instrument[l] = before[same[l]];
      } else if (auto done = number(piece, l); !done) {
        return done;
      }
    }
    piece.same_before = std::move(before_of[k]);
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
  if (const auto clash = case_clash(p.names))
    return fail(FactorError::eval(fmt("instruments '{}' and '{}' differ only in case; write each instrument's "
                                      "name one way", p.names[clash->first], p.names[clash->second])));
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

// The blocks every instrument of a gathered panel views, and the input columns it reads in place.
struct PanelBlocks {
  std::shared_ptr<void> dates;
  std::vector<std::shared_ptr<double[]>> fields;
  std::vector<ArrayView> in_place;  // copies share the imported arrays' ownership
};

// Where an instrument's rows lie in the input: a batch and the first of its rows there.
struct InputRows {
  std::uint32_t batch;
  std::int64_t begin;
};

// Where each instrument's rows lie in the input (by instrument number) when every input row already lies
// where the gather would place it: instruments one after another in byte order of their names, each
// inside one batch. nullopt when some row lies elsewhere.
std::optional<std::vector<InputRows>> rows_in_place(const PanelPlan& p, std::span<const std::uint64_t> first_place) {
  std::vector<std::uint64_t> batch_end;  // one past the batch's last global input row
  std::uint64_t rows = 0;
  for (const RecordBatch& batch : p.batches) batch_end.push_back(rows += static_cast<std::uint64_t>(batch.num_rows()));
  std::vector<InputRows> where(p.names.size());
  for (std::size_t i = 0; i < where.size(); ++i) {
    const auto b = static_cast<std::size_t>(std::upper_bound(batch_end.begin(), batch_end.end(), first_place[i]) -
                                            batch_end.begin());
    if (b == batch_end.size() || first_place[i] + p.counts[i] > batch_end[b]) return std::nullopt;
    const std::uint64_t batch_begin = b == 0 ? 0 : batch_end[b - 1];
    where[i] = {static_cast<std::uint32_t>(b), static_cast<std::int64_t>(first_place[i] - batch_begin)};
  }
  // Every piece holds each of its instruments in one run, in order of their local numbers (which follow
  // first appearance), and each run begins at the place the gather would give it.
  for (const Piece& piece : p.pieces) {
    if (piece.runs != piece.instrument.size()) return std::nullopt;
    std::uint64_t row = piece.first_row;
    for (std::size_t l = 0; l < piece.instrument.size(); ++l) {
      if (first_place[piece.instrument[l]] + piece.first_slot[l] != row) return std::nullopt;
      row += piece.count[l];
    }
  }
  return where;
}

// Whether every null slot of a column of doubles holds the NaN that the gather writes for a null (as
// pyarrow leaves it where a NaN became null), so that reading the values in place reads the same bits.
bool nulls_hold_nan(const ArrayView& view) {
  if (view.null_count() == 0) return true;
  const std::uint64_t nan = std::bit_cast<std::uint64_t>(std::numeric_limits<double>::quiet_NaN());
  const double* values = view.values<double>().data();
  const std::int64_t n = view.length();
  // Nonzero once a null slot holds other bits. Accumulated without a branch per slot, so that the
  // reads of the null slots (a cache miss each, as a rule) overlap.
  std::uint64_t differs = 0;
  const auto check = [&](std::int64_t i) { differs |= std::bit_cast<std::uint64_t>(values[i]) ^ nan; };
  std::int64_t i = 0;
  for (; i < n && (view.offset() + i) % 64 != 0; ++i)
    if (!view.is_valid(i)) check(i);
  if constexpr (std::endian::native == std::endian::little) {
    // Sixty-four slots at a time: the bitmap's bytes read as one word hold them in order.
    for (; i + 64 <= n; i += 64) {
      std::uint64_t valid;
      std::memcpy(&valid, view.validity() + (view.offset() + i) / 8, sizeof valid);
      for (std::uint64_t nulls = ~valid; nulls != 0; nulls &= nulls - 1) check(i + std::countr_zero(nulls));
    }
  }
  for (; i < n; ++i)
    if (!view.is_valid(i)) check(i);
  return differs == 0;
}

bool nulls_hold_nan(std::span<const RecordBatch> batches, std::size_t column) {
  return std::all_of(batches.begin(), batches.end(),
                     [&](const RecordBatch& batch) { return nulls_hold_nan(batch.column(column)); });
}

static_assert(sizeof(DateTime) == sizeof(std::int64_t) && std::is_trivially_copyable_v<DateTime>);

// A block of n date-times, left uninitialised: every slot is assigned before it is read.
std::shared_ptr<void> date_block(std::size_t n) { return take_buffer(n * sizeof(DateTime)); }

// The numbers of the names in byte order of the names. Sorted by their first eight bytes as one
// number (big-endian, zeros after a short name's end), whole names compared only where those tie.
std::vector<std::uint32_t> in_byte_order(std::span<const std::string> names) {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(names.size());  // (prefix, number)
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    std::uint64_t prefix = 0;
    for (std::size_t b = 0; b < 8; ++b)
      prefix = prefix << 8 | (b < names[i].size() ? static_cast<unsigned char>(names[i][b]) : 0u);
    keyed[i] = {prefix, i};
  }
  std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return names[a.second] < names[b.second];
  });
  std::vector<std::uint32_t> order(names.size());
  for (std::size_t k = 0; k < keyed.size(); ++k) order[k] = keyed[k].second;
  return order;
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

  // Instruments in byte order of their names; each one's first place in the blocks.
  const std::vector<std::uint32_t> by_name = in_byte_order(p.names);
  std::vector<std::uint64_t> first_place(instruments);
  std::vector<std::int32_t> key_of(instruments);
  std::uint64_t total = 0;
  for (std::size_t k = 0; k < instruments; ++k) {
    const std::uint32_t i = by_name[k];
    first_place[i] = total;
    key_of[i] = static_cast<std::int32_t>(k);
    total += p.counts[i];
  }

  // Input already in the gathered order: the columns of doubles whose null slots hold NaN are read where
  // they lie, the others gathered.
  const auto doubles = [&](const PanelPlan::FieldSource* source) {
    return std::all_of(p.batches.begin(), p.batches.end(),
                       [&](const RecordBatch& batch) { return batch.column(source->column).type().id == TypeId::Float64; });
  };
  const std::optional<std::vector<InputRows>> in_place =
      std::any_of(sources.begin(), sources.end(), doubles) ? rows_in_place(p, first_place) : std::nullopt;
  std::vector<const PanelPlan::FieldSource*> viewed, copied;
  for (const PanelPlan::FieldSource* source : sources)
    (in_place && doubles(source) && nulls_hold_nan(p.batches, source->column) ? viewed : copied).push_back(source);
  const std::size_t columns = copied.size();

  auto blocks = std::make_shared<PanelBlocks>();
  blocks->dates = date_block(total);
  auto* dates = static_cast<DateTime*>(blocks->dates.get());
  auto keys = ExportBuffer<std::int32_t>::uninitialised(total);
  std::vector<double*> field_block(columns);
  std::vector<std::size_t> field_columns(columns);
  for (std::size_t c = 0; c < columns; ++c) {
    blocks->fields.push_back(take_array<double>(total));
    field_block[c] = blocks->fields.back().get();
    field_columns[c] = copied[c]->column;
  }
  for (const PanelPlan::FieldSource* source : viewed)
    for (const RecordBatch& batch : p.batches) blocks->in_place.push_back(batch.column(source->column));

  if (!p.batches.empty()) {
    const GatherTargets targets{first_place, dates, nanos_per_unit(p.batches.front().field(p.dt_column).type.unit),
                                keys.span().data(), key_of,
                                field_columns, field_block, row_columns, row_sources, program_inputs};
    gather_pieces(p, targets);
  }

  // The date-times block doubles as the dt column: Arrow reads it as the nanoseconds it holds.
  std::shared_ptr<std::int64_t[]> nanos(blocks->dates, static_cast<std::int64_t*>(blocks->dates.get()));
  GatheredPanel gathered{Panel(), {}, ExportBuffer<std::int64_t>(std::move(nanos), total), std::move(keys)};
  gathered.panel.reserve(instruments);
  std::vector<const Panel::value_type*> entries(instruments);
  // One index of the field names for every instrument: the gathered columns, then those read in place.
  auto index = std::make_shared<FieldIndex>();
  for (const PanelPlan::FieldSource* source : copied) index->emplace(source->key, index->size());
  for (const PanelPlan::FieldSource* source : viewed) index->emplace(source->key, index->size());
  for (std::size_t i = 0; i < instruments; ++i) {
    std::vector<std::span<const double>> views;
    views.reserve(sources.size());
    for (std::size_t c = 0; c < columns; ++c) views.emplace_back(field_block[c] + first_place[i], p.counts[i]);
    for (const PanelPlan::FieldSource* source : viewed) {
      const InputRows rows = (*in_place)[i];
      views.push_back(p.batches[rows.batch].column(source->column).values<double>().subspan(
          static_cast<std::size_t>(rows.begin), p.counts[i]));
    }
    auto data = FactorData::view(std::span<const DateTime>(dates + first_place[i], p.counts[i]), index,
                                 std::move(views), blocks);
    if (!data) fault("a gathered field's length differs from its dates'");
    entries[i] = &*gathered.panel.emplace(p.names[i], std::move(*data)).first;
  }
  // Nodes of the map stay where they are when it grows or moves: the views stay valid.
  gathered.in_order.reserve(instruments);
  for (const std::uint32_t i : by_name) gathered.in_order.emplace_back(entries[i]->first, &entries[i]->second);
  return gathered;
}

Result<Panel> extract_panel(std::span<const RecordBatch> batches) {
  auto plan = plan_panel(batches);
  if (!plan) return fail(std::move(plan.error()));
  return std::move(gather_panel(*plan).panel);
}

}  // namespace lirn
