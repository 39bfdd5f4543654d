/*
 * Numbers the distinct date-times of a panel and lays out the buckets and blocks that
 * cross-section tables fill. The constructor only orders the instruments by symbol and records row
 * offsets; plan() then gives CooperativeBuild three phases. Phase one gathers each chunk's
 * distinct date-times and merges them into one ascending list. Phase two gives each row a date id,
 * an overridden flag and, where needed, a date order, and counts rows per chunk and date to set
 * bucket starts and block cuts. Phase three finds each instrument's first row in every block.
 * chunk_dates_ and chunk_counts_ live only between the phases that fill and consume them.
 */
#include "eval/cs_workspace.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <unordered_set>

#include "common/fault.h"
#include "common/thread_pool.h"

namespace lirn {

// The pairs point into the panel, so the panel must outlive the result; string_view comparison
// orders symbols by their bytes.
std::vector<SymbolData> sorted_instruments(const Panel& panel) {
  std::vector<SymbolData> out;
  out.reserve(panel.size());
  for (const auto& [symbol, data] : panel) out.emplace_back(symbol, &data);
  std::sort(out.begin(), out.end(), [](const SymbolData& a, const SymbolData& b) { return a.first < b.first; });
  return out;
}

// parts is clamped to [1, n], e.g. n = 10, parts = 4 gives bounds 0, 2, 5, 7, 10; n = 0 gives one
// empty range {0, 0}.
std::vector<std::size_t> split_evenly(std::size_t n, std::size_t parts) {
  parts = std::max<std::size_t>(1, std::min(parts, n));
  std::vector<std::size_t> bounds(parts + 1);
  for (std::size_t p = 0; p <= parts; ++p) bounds[p] = n * p / parts;
  return bounds;
}

// row_offsets_ is a running sum of row counts, e.g. instruments of 3 and 5 rows give 0, 3, 8;
// index_ finds an instrument by its data pointer.
CsWorkspace::CsWorkspace(const Panel& panel)
    : instruments_(sorted_instruments(panel)), build_([this] { return plan(); }) {
  index_.reserve(instruments_.size());
  row_offsets_.reserve(instruments_.size() + 1);
  row_offsets_.push_back(0);
  for (std::uint32_t i = 0; i < instruments_.size(); ++i) {
    index_.emplace(instruments_[i].second, i);
    row_offsets_.push_back(row_offsets_.back() + instruments_[i].second->rows());
  }
}

std::optional<std::uint32_t> CsWorkspace::index_of(const FactorData* data) const {
  const auto it = index_.find(data);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

// Binary search over dates_, so it needs the build; a date-time no instrument has gives nullopt.
std::optional<std::uint32_t> CsWorkspace::date_id(DateTime t) const {
  const auto it = std::lower_bound(dates_.begin(), dates_.end(), t.nanos_since_epoch());
  if (it == dates_.end() || *it != t.nanos_since_epoch()) return std::nullopt;
  return static_cast<std::uint32_t>(it - dates_.begin());
}

namespace {

// Marks per date id, private to one thread; a fresh stamp per instrument makes old marks stale.
struct DateMarks {
  std::vector<std::uint64_t> mark;
};
// Stamps come from one global counter and are never reused, so a mark left on this thread by an
// earlier instrument can never equal the current stamp, and the marks never need clearing.
thread_local DateMarks t_marks;
std::atomic<std::uint64_t> g_next_stamp{1};

bool same_dates(std::span<const DateTime> a, std::span<const DateTime> b) {
  return a.size() == b.size() && (a.data() == b.data() || std::equal(a.begin(), a.end(), b.begin()));
}

}  // namespace

// Needs the complete dates_ from phase one, so lower_bound always lands on the row's own
// date-time; hint carries over between instruments of a chunk.
void CsWorkspace::number_rows(std::size_t i, std::uint32_t* counts, std::uint32_t& hint) {
  const auto dates = instruments_[i].second->dates();
  std::uint32_t* ids = date_ids_.get() + row_offsets_[i];
  const std::size_t n = dates.size();
  bool ascending = true;
  for (std::size_t r = 0; r < n; ++r) {
    // Rows mostly walk the dates in order: try the neighbours of the previous row's date first.
    const std::int64_t t = dates[r].nanos_since_epoch();
    // Example with dates_ {10, 20, 30}: after a row at 10 the hint is 0, a row at 20 matches hint
    // + 1, a repeated 10 keeps the hint, and only other jumps fall back to lower_bound.
    if (hint + 1 < dates_.size() && dates_[hint + 1] == t) {
      ++hint;
    } else if (hint >= dates_.size() || dates_[hint] != t) {
      hint = static_cast<std::uint32_t>(std::lower_bound(dates_.begin(), dates_.end(), t) - dates_.begin());
    }
    ids[r] = hint;
    if (r > 0 && ids[r] < ids[r - 1]) ascending = false;
  }
  auto& mark = t_marks.mark;
  if (mark.size() < dates_.size()) mark.resize(dates_.size(), 0);
  const std::uint64_t stamp = g_next_stamp.fetch_add(1, std::memory_order_relaxed);
  // Walking backwards, the first row seen for a date id is the last one with that date-time: it is
  // counted, and each earlier one is flagged as overridden, e.g. ids 4, 4, 5 flag only row 0.
  for (std::size_t r = n; r-- > 0;) {
    if (mark[ids[r]] == stamp) {
      if (overridden_[i].empty()) overridden_[i].assign(n, 0);
      overridden_[i][r] = 1;
    } else {
      mark[ids[r]] = stamp;
      ++counts[ids[r]];
    }
  }
  if (!ascending) {
    auto& order = date_order_[i];
    order.resize(n);
    for (std::uint32_t r = 0; r < n; ++r) order[r] = r;
    // A stable sort keeps rows of one date in row order, as BlockRows promises.
    std::stable_sort(order.begin(), order.end(),
                     [ids](std::uint32_t a, std::uint32_t b) { return ids[a] < ids[b]; });
  }
}

std::vector<CooperativeBuild::Phase> CsWorkspace::plan() {
  std::vector<CooperativeBuild::Phase> phases(3);
  const std::size_t n = instruments_.size();
  chunks_ = split_evenly(n, 4 * pool_size());
  const std::size_t chunks = chunks_.size() - 1;
  chunk_dates_.assign(chunks, {});

  // 1. The distinct date-times of each chunk of instruments; then all of them, numbered ascending.
  phases[0].items = chunks;
  phases[0].chunk = [this](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      std::unordered_set<std::int64_t> seen;
      std::span<const DateTime> previous;
      for (std::size_t i = chunks_[c]; i < chunks_[c + 1]; ++i) {
        const auto dates = instruments_[i].second->dates();
        if (same_dates(dates, previous)) continue;  // instruments usually share their dates
        for (DateTime t : dates) seen.insert(t.nanos_since_epoch());
        previous = dates;
      }
      chunk_dates_[c].assign(seen.begin(), seen.end());
    }
  };
  phases[0].finish = [this] {
    for (auto& dates : chunk_dates_) dates_.insert(dates_.end(), dates.begin(), dates.end());
    chunk_dates_.clear();
    std::sort(dates_.begin(), dates_.end());
    dates_.erase(std::unique(dates_.begin(), dates_.end()), dates_.end());
    // Date ids and row numbers are stored as 32 bits, hence the limit.
    if (dates_.size() >= UINT32_MAX || total_rows() >= UINT32_MAX) fault("too many rows for a cross-section");
    date_ids_ = CsBuffer<std::uint32_t>(total_rows());
    overridden_.assign(instruments_.size(), {});
    date_order_.assign(instruments_.size(), {});
    // Per-chunk counters cost chunks x dates; keep them within the size of the data.
    const std::size_t rows_per_date = total_rows() / std::max<std::size_t>(1, dates_.size());
    chunks_ = split_evenly(instruments_.size(),
                           std::min<std::size_t>(4 * pool_size(), std::max<std::size_t>(1, rows_per_date)));
    chunk_counts_.assign((chunks_.size() - 1) * dates_.size(), 0);
  };

  // 2. Every row's date id, the rows that a later row of the same date-time overrides, the date order
  // of an instrument whose dates do not ascend; the rows that take part per chunk and date. Then the
  // buckets, and the blocks: consecutive dates of about kBlockSlots slots (more when there are many
  // instruments, so that the blocks' row bounds stay small beside the rows).
  phases[1].count = [this] { return chunks_.size() - 1; };
  phases[1].chunk = [this](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      std::uint32_t* counts = chunk_counts_.data() + c * dates_.size();
      std::uint32_t hint = 0;
      for (std::size_t i = chunks_[c]; i < chunks_[c + 1]; ++i) {
        // The first instrument of each chunk is always numbered; a neighbour with identical dates
        // copies ids, flags and order instead of searching again.
        const bool same =
            i > chunks_[c] && same_dates(instruments_[i].second->dates(), instruments_[i - 1].second->dates());
        if (!same) {
          number_rows(i, counts, hint);
          continue;
        }
        const std::size_t rows = row_offsets_[i + 1] - row_offsets_[i];
        const std::uint32_t* previous = date_ids_.get() + row_offsets_[i - 1];
        std::copy(previous, previous + rows, date_ids_.get() + row_offsets_[i]);
        overridden_[i] = overridden_[i - 1];
        date_order_[i] = date_order_[i - 1];
        for (std::size_t r = 0; r < rows; ++r) {
          // Only rows that are not overridden take a slot in a bucket.
          if (overridden_[i].empty() || overridden_[i][r] == 0) ++counts[previous[r]];
        }
      }
    }
  };
  // Each date's bucket holds the counts of all chunks for it, e.g. chunk counts 3, 2 for date 0
  // and 1, 4 for date 1 give starts 0, 5, 10.
  phases[1].finish = [this] {
    const std::size_t chunks = chunks_.size() - 1;
    const std::size_t dates = dates_.size();
    bucket_starts_.assign(dates + 1, 0);
    std::size_t running = 0;
    for (std::size_t d = 0; d < dates; ++d) {
      bucket_starts_[d] = running;
      for (std::size_t c = 0; c < chunks; ++c) running += chunk_counts_[c * dates + d];
    }
    bucket_starts_[dates] = running;
    std::vector<std::uint32_t>().swap(chunk_counts_);
    const std::size_t target = std::max(kBlockSlots, 16 * instruments_.size());
    block_dates_ = {0};
    for (std::size_t d = 0; d < dates; ++d) {
      // A block is closed after date d once the slots since its first date reach target, so a
      // single large date can make a block larger than target.
      if (bucket_starts_[d + 1] - bucket_starts_[block_dates_.back()] >= target) block_dates_.push_back(d + 1);
    }
    // The end is always appended exactly once; with no dates block_dates_ becomes {0, 0}, one
    // empty block.
    if (block_dates_.back() != dates || dates == 0) block_dates_.push_back(dates);
    block_row_starts_.assign(instruments_.size() * (block_count() + 1), 0);
  };

  // 3. Each instrument's first row (in date order) in every block.
  phases[2].items = n;
  phases[2].grain = 64;
  // k only moves forward through the instrument's rows in date order; entry b counts its rows
  // whose date id lies below block b's first date, and the last entry equals its row count.
  phases[2].chunk = [this](std::size_t begin, std::size_t end) {
    const std::size_t blocks = block_count();
    for (std::size_t i = begin; i < end; ++i) {
      const auto ids = date_ids(i);
      const auto& order = date_order_[i];
      std::uint32_t k = 0;
      for (std::size_t b = 0; b <= blocks; ++b) {
        const std::size_t first = b < blocks ? block_dates_[b] : dates_.size();
        while (k < ids.size() && ids[order.empty() ? k : order[k]] < first) ++k;
        block_row_starts_[b * instruments_.size() + i] = k;  // block after block: a block reads one run
      }
    }
  };
  return phases;
}

}  // namespace lirn
