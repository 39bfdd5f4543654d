/*
 * Builds a call's output row layout from a panel: instruments sorted by name, each given a
 * contiguous range of global rows, plus the dt and symbol key columns. One constructor fills both
 * key columns on the worker pool from the instruments' own dates. The other adopts blocks already
 * gathered in layout order, after checking they cover every row and that each instrument's dates
 * lie at its rows. Date groups are built lazily, once.
 */
#include "session/session_layout.h"

#include <algorithm>
#include <span>

#include "common/fault.h"
#include "common/streaming_store.h"
#include "common/thread_pool.h"
#include "eval/cs_workspace.h"

namespace lirn {
namespace {

// Instruments per claimed chunk while filling the key columns.
constexpr std::size_t kKeyGrain = 16;

// Every global row's instrument number.
ExportBuffer<std::int32_t> symbol_keys(std::span<const std::uint64_t> row_offsets) {
  // Left uninitialised because the ranges below cover every row exactly once: offsets {0,3,5} give
  // keys 0,0,0,1,1.
  ExportBuffer<std::int32_t> keys = ExportBuffer<std::int32_t>::uninitialised(row_offsets.back());
  const std::span<std::int32_t> symbol = keys.span();
  parallel_for_ranges(row_offsets.size() - 1, kKeyGrain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      stream_fill(symbol.data() + row_offsets[i], symbol.data() + row_offsets[i + 1], static_cast<std::int32_t>(i));
    finish_streaming();
  });
  return keys;
}

struct KeyValues {
  ExportBuffer<std::int64_t> dt;
  ExportBuffer<std::int32_t> symbol;
};

// Both key columns, every instrument's rows written by one worker (the buffers' first touch).
KeyValues key_values(std::span<const FactorData* const> instruments, std::span<const std::uint64_t> row_offsets) {
  // The symbol keys are filled first, then the dt buffer, which is uninitialised here and gets
  // each row written once by the loop below.
  KeyValues keys{ExportBuffer<std::int64_t>::uninitialised(row_offsets.back()), symbol_keys(row_offsets)};
  const std::span<std::int64_t> dt = keys.dt.span();
  parallel_for_ranges(instruments.size(), kKeyGrain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::span<const DateTime> dates = instruments[i]->dates();
      for (std::size_t j = 0; j < dates.size(); ++j) dt[row_offsets[i] + j] = dates[j].nanos_since_epoch();
    }
  });
  return keys;
}

}  // namespace

// Expects empty members; the leading 0 makes row_offsets one longer than the instruments, and each
// later entry adds that instrument's rows (rows 3 and 2 give {0,3,5}).
void SessionLayout::order_instruments(std::span<const SymbolData> ordered) {
  symbols.reserve(ordered.size());
  instruments.reserve(ordered.size());
  row_offsets.reserve(ordered.size() + 1);
  row_offsets.push_back(0);
  for (const auto& [name, data] : ordered) {
    symbols.emplace_back(name);
    instruments.push_back(data);
    row_offsets.push_back(row_offsets.back() + data->rows());
  }
  total_rows = row_offsets.back();
  key_fields = {ExportField{"dt", ExportType::timestamp_ns(), false},
                ExportField{"symbol", ExportType::dictionary_int32_utf8(), false}};
}

// Both arrays start empty and are replaced once the key values exist.
SessionLayout::SessionLayout(const Panel& panel)
    : dt_array(ExportArray::timestamp_ns({})), symbol_array(ExportArray::dictionary_utf8({}, {})) {
  order_instruments(sorted_instruments(panel));
  KeyValues keys = key_values(instruments, row_offsets);
  dt_array = ExportArray::timestamp_ns(std::move(keys.dt));
  symbol_array = ExportArray::dictionary_utf8(std::move(keys.symbol), symbols);
}

SessionLayout::SessionLayout(std::span<const SymbolData> ordered, ExportBuffer<std::int64_t> dates_in_order,
                             ExportBuffer<std::int32_t> keys_in_order)
    : dt_array(ExportArray::timestamp_ns({})), symbol_array(ExportArray::dictionary_utf8({}, {})) {
  order_instruments(ordered);
  // The block's start, seen as date-times, is where each instrument's dates must begin for the
  // block to be adopted without copying.
  const auto* first = reinterpret_cast<const DateTime*>(dates_in_order.data.get());
  if (dates_in_order.size != total_rows) fault("the date-times block does not hold every row");
  if (keys_in_order.size != total_rows) fault("the symbol keys do not cover every row");
  for (std::size_t i = 0; i < instruments.size(); ++i) {
    // Instruments with no rows are skipped, since their dates need not point into the block.
    if (instruments[i]->rows() > 0 && instruments[i]->dates().data() != first + row_offsets[i])
      fault("an instrument's date-times do not lie at its rows of the block");
  }
  dt_array = ExportArray::timestamp_ns(std::move(dates_in_order));
  symbol_array = ExportArray::dictionary_utf8(std::move(keys_in_order), symbols);
}

const DateGroups& SessionLayout::date_groups() const {
  // call_once builds the groups at most once; every later call returns the same groups.
  std::call_once(groups_built_, [this] {
    std::vector<std::span<const DateTime>> dates;
    dates.reserve(instruments.size());
    for (const FactorData* data : instruments) dates.push_back(data->dates());
    date_groups_ = DateGroups::build(dates);
  });
  return date_groups_;
}

}  // namespace lirn
