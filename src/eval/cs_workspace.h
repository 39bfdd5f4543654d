// The workspace seen by nested cross-sections: instruments in symbol order and every row's date id.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/dates.h"
#include "data/factor_data.h"
#include "eval/cooperative_build.h"
#include "eval/cs_buffer.h"

namespace lirn {

using SymbolData = std::pair<std::string_view, const FactorData*>;

// The instruments of a panel sorted by the bytes of their symbols (a prefix sorts first).
std::vector<SymbolData> sorted_instruments(const Panel& panel);

// Splits [0, n) into at most `parts` contiguous ranges of near-equal size; returns the range bounds.
std::vector<std::size_t> split_evenly(std::size_t n, std::size_t parts);

// The distinct date-times of a panel numbered in ascending order, and for every row of every instrument
// its date id and whether it is the last row of its instrument with that date-time (only the last one
// takes part in a cross-section); and the layout of a table's buckets: one slot per row that takes
// part, date after date, each date's slots in instrument order, the dates cut into blocks of about
// kBlockSlots slots that a table builds one at a time. Built once per panel by whichever threads need
// it.
class CsWorkspace {
public:
  static constexpr std::size_t kSmallRows = std::size_t{1} << 14;
  static constexpr std::size_t kBlockSlots = std::size_t{1} << 16;

  // The rows of one instrument whose dates lie in one block, in date order (rows of one date in row
  // order): the rows order[k] (or k itself without an order) for k in [begin, end).
  struct BlockRows {
    std::uint32_t begin;
    std::uint32_t end;
    const std::uint32_t* order;
    std::uint32_t row(std::uint32_t k) const { return order ? order[k] : k; }
  };

  explicit CsWorkspace(const Panel& panel);

  // Builds the tables on first use (cooperatively, see CooperativeBuild); the readers below need it.
  void ensure_built() { build_.run(small()); }
  // Whether the workspace is small enough that one thread builds its tables faster than the pool.
  bool small() const { return total_rows() < kSmallRows; }

  std::span<const SymbolData> instruments() const { return instruments_; }
  std::size_t date_count() const { return dates_.size(); }
  std::size_t total_rows() const { return row_offsets_.back(); }
  // The first workspace row of instrument i: rows are numbered instrument after instrument.
  std::size_t row_offset(std::size_t i) const { return row_offsets_[i]; }
  // The position of an instrument of the panel, found by identity of its data.
  std::optional<std::uint32_t> index_of(const FactorData* data) const;
  // The id of a date-time, when some instrument has it.
  std::optional<std::uint32_t> date_id(DateTime t) const;
  // One date id per row of instrument i.
  std::span<const std::uint32_t> date_ids(std::size_t i) const {
    return {date_ids_.get() + row_offsets_[i], row_offsets_[i + 1] - row_offsets_[i]};
  }
  // Per row of instrument i, 1 where a later row of it overrides the row; null when none does.
  const std::uint8_t* overridden(std::size_t i) const {
    return overridden_[i].empty() ? nullptr : overridden_[i].data();
  }
  // Whether any instrument has a row that a later one overrides.
  bool has_overridden_rows() const {
    return std::any_of(overridden_.begin(), overridden_.end(), [](const auto& rows) { return !rows.empty(); });
  }
  // The buckets: date d's slots are [bucket_start(d), bucket_start(d + 1)).
  std::size_t bucket_start(std::size_t date) const { return bucket_starts_[date]; }
  // The blocks: block b holds the dates [block_date(b), block_date(b + 1)).
  std::size_t block_count() const { return block_dates_.size() - 1; }
  std::size_t block_date(std::size_t block) const { return block_dates_[block]; }
  std::size_t block_slots(std::size_t block) const {
    return bucket_starts_[block_dates_[block + 1]] - bucket_starts_[block_dates_[block]];
  }
  BlockRows block_rows(std::size_t i, std::size_t block) const {
    const std::size_t n = instruments_.size();
    return {block_row_starts_[block * n + i], block_row_starts_[(block + 1) * n + i],
            date_order_[i].empty() ? nullptr : date_order_[i].data()};
  }

private:
  std::vector<CooperativeBuild::Phase> plan();
  // The ids, overridden rows and date order of instrument i, and its rows per date into `counts`.
  void number_rows(std::size_t i, std::uint32_t* counts, std::uint32_t& hint);

  std::vector<SymbolData> instruments_;
  std::unordered_map<const FactorData*, std::uint32_t> index_;
  std::vector<std::size_t> row_offsets_;
  std::vector<std::size_t> chunks_;                     // instrument chunks of the building
  std::vector<std::vector<std::int64_t>> chunk_dates_;  // distinct date-times of each chunk, while building
  std::vector<std::uint32_t> chunk_counts_;             // per chunk and date, while building
  std::vector<std::int64_t> dates_;                     // distinct, ascending
  CsBuffer<std::uint32_t> date_ids_;
  std::vector<std::vector<std::uint8_t>> overridden_;   // per instrument; empty without repeated date-times
  std::vector<std::vector<std::uint32_t>> date_order_;  // per instrument; empty when its dates ascend
  std::vector<std::size_t> bucket_starts_;              // per date, and the end
  std::vector<std::size_t> block_dates_;                // per block, and the end
  std::vector<std::uint32_t> block_row_starts_;         // per block and the end, per instrument
  CooperativeBuild build_;
};

}  // namespace lirn
