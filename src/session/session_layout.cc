#include "session/session_layout.h"

#include <algorithm>
#include <span>

#include "common/thread_pool.h"
#include "eval/cs_workspace.h"

namespace lirn {
namespace {

// Instruments per claimed chunk while filling the key columns.
constexpr std::size_t kKeyGrain = 16;

struct KeyValues {
  ExportBuffer<std::int64_t> dt;
  ExportBuffer<std::int32_t> symbol;
};

// Both key columns, every instrument's rows written by one worker (the buffers' first touch).
KeyValues key_values(std::span<const FactorData* const> instruments, std::span<const std::uint64_t> row_offsets) {
  const std::size_t rows = row_offsets.back();
  KeyValues keys{ExportBuffer<std::int64_t>::uninitialised(rows), ExportBuffer<std::int32_t>::uninitialised(rows)};
  const std::span<std::int64_t> dt = keys.dt.span();
  const std::span<std::int32_t> symbol = keys.symbol.span();
  parallel_for_ranges(instruments.size(), kKeyGrain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::size_t first = row_offsets[i];
      const std::span<const DateTime> dates = instruments[i]->dates();
      for (std::size_t j = 0; j < dates.size(); ++j) dt[first + j] = dates[j].nanos_since_epoch();
      std::fill_n(symbol.begin() + static_cast<std::ptrdiff_t>(first), dates.size(), static_cast<std::int32_t>(i));
    }
  });
  return keys;
}

}  // namespace

SessionLayout::SessionLayout(const Panel& panel)
    : dt_array(ExportArray::timestamp_ns({})), symbol_array(ExportArray::dictionary_utf8({}, {})) {
  const auto ordered = sorted_instruments(panel);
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

  KeyValues keys = key_values(instruments, row_offsets);
  dt_array = ExportArray::timestamp_ns(std::move(keys.dt));
  symbol_array = ExportArray::dictionary_utf8(std::move(keys.symbol), symbols);
  key_fields = {ExportField{"dt", ExportType::timestamp_ns(), false},
                ExportField{"symbol", ExportType::dictionary_int32_utf8(), false}};
}

const DateGroups& SessionLayout::date_groups() const {
  std::call_once(groups_built_, [this] {
    std::vector<std::span<const DateTime>> dates;
    dates.reserve(instruments.size());
    for (const FactorData* data : instruments) dates.push_back(data->dates());
    date_groups_ = DateGroups::build(dates);
  });
  return date_groups_;
}

}  // namespace lirn
