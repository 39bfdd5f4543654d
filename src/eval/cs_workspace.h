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
// part, date after date, each date's slots in instrument order. Built once per panel by whichever
// threads need it.
class CsWorkspace {
public:
  static constexpr std::size_t kSmallRows = std::size_t{1} << 14;

  explicit CsWorkspace(const Panel& panel);

  // Builds the tables on first use (cooperatively, see CooperativeBuild); the readers below need it.
  void ensure_built() { build_.run(small()); }
  // Whether the workspace is small enough that one thread builds its tables faster than the pool.
  bool small() const { return total_rows() < kSmallRows; }

  std::span<const SymbolData> instruments() const { return instruments_; }
  std::size_t date_count() const { return date_count_; }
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
  // False for a row that a later row of the same instrument overrides (same date-time).
  bool takes_part(std::size_t i, std::size_t row) const {
    return overridden_[i].empty() || overridden_[i][row] == 0;
  }
  // The buckets: date d's slots are [bucket_start(d), bucket_start(d + 1)).
  std::size_t bucket_start(std::size_t date) const { return bucket_starts_[date]; }
  // The instruments of the tables' bucketing are cut into chunks of consecutive ones, each bucketed by
  // one thread: chunk c holds [chunk_bounds()[c], chunk_bounds()[c + 1]) and its first slot in date d's
  // bucket is chunk_starts(c)[d].
  std::span<const std::size_t> chunk_bounds() const { return chunk_bounds_; }
  std::span<const std::uint32_t> chunk_starts(std::size_t chunk) const {
    return {chunk_starts_.data() + chunk * date_count_, date_count_};
  }
  // Per row of instrument i, 1 where a later row of it overrides the row; null when none does.
  const std::uint8_t* overridden(std::size_t i) const {
    return overridden_[i].empty() ? nullptr : overridden_[i].data();
  }
  // Whether any instrument has a row that a later one overrides.
  bool has_overridden_rows() const {
    return std::any_of(overridden_.begin(), overridden_.end(), [](const auto& rows) { return !rows.empty(); });
  }

private:
  std::vector<CooperativeBuild::Phase> plan();

  std::vector<SymbolData> instruments_;
  std::unordered_map<const FactorData*, std::uint32_t> index_;
  std::vector<std::size_t> row_offsets_;
  std::vector<std::size_t> date_chunks_;               // instrument chunks of the date numbering
  std::vector<std::vector<std::int64_t>> chunk_dates_;  // distinct date-times of each chunk, while building
  std::vector<std::size_t> chunk_bounds_;               // instrument chunks of the tables' bucketing
  std::vector<std::uint32_t> chunk_starts_;             // per chunk and date
  std::vector<std::size_t> bucket_starts_;              // per date, and the end
  std::unordered_map<std::int64_t, std::uint32_t> date_index_;
  std::size_t date_count_ = 0;
  CsBuffer<std::uint32_t> date_ids_;
  std::vector<std::vector<std::uint8_t>> overridden_;  // per instrument; empty without repeated date-times
  CooperativeBuild build_;
};

}  // namespace lirn
