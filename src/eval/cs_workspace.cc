#include "eval/cs_workspace.h"

#include <algorithm>
#include <atomic>
#include <unordered_set>

#include "common/fault.h"
#include "common/thread_pool.h"

namespace lirn {

std::vector<SymbolData> sorted_instruments(const Panel& panel) {
  std::vector<SymbolData> out;
  out.reserve(panel.size());
  for (const auto& [symbol, data] : panel) out.emplace_back(symbol, &data);
  std::sort(out.begin(), out.end(), [](const SymbolData& a, const SymbolData& b) { return a.first < b.first; });
  return out;
}

std::vector<std::size_t> split_evenly(std::size_t n, std::size_t parts) {
  parts = std::max<std::size_t>(1, std::min(parts, n));
  std::vector<std::size_t> bounds(parts + 1);
  for (std::size_t p = 0; p <= parts; ++p) bounds[p] = n * p / parts;
  return bounds;
}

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

std::optional<std::uint32_t> CsWorkspace::date_id(DateTime t) const {
  const auto it = date_index_.find(t.nanos_since_epoch());
  if (it == date_index_.end()) return std::nullopt;
  return it->second;
}

namespace {

// Marks per date id, private to one thread; a fresh stamp per instrument makes old marks stale.
struct DateMarks {
  std::vector<std::uint64_t> mark;
};
thread_local DateMarks t_marks;
std::atomic<std::uint64_t> g_next_stamp{1};

bool same_dates(std::span<const DateTime> a, std::span<const DateTime> b) {
  return a.size() == b.size() && (a.data() == b.data() || std::equal(a.begin(), a.end(), b.begin()));
}

}  // namespace

std::vector<CooperativeBuild::Phase> CsWorkspace::plan() {
  std::vector<CooperativeBuild::Phase> phases(3);
  const std::size_t n = instruments_.size();
  date_chunks_ = split_evenly(n, 4 * pool_size());
  chunk_dates_.assign(date_chunks_.size() - 1, {});

  // 1. The distinct date-times of each chunk of instruments; then all of them, numbered ascending.
  phases[0].items = chunk_dates_.size();
  phases[0].chunk = [this](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      std::unordered_set<std::int64_t> seen;
      std::span<const DateTime> previous;
      for (std::size_t i = date_chunks_[c]; i < date_chunks_[c + 1]; ++i) {
        const auto dates = instruments_[i].second->dates();
        if (same_dates(dates, previous)) continue;  // instruments usually share their dates
        for (DateTime t : dates) seen.insert(t.nanos_since_epoch());
        previous = dates;
      }
      chunk_dates_[c].assign(seen.begin(), seen.end());
    }
  };
  phases[0].finish = [this] {
    std::vector<std::int64_t> all;
    for (auto& dates : chunk_dates_) all.insert(all.end(), dates.begin(), dates.end());
    chunk_dates_.clear();
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    if (all.size() > UINT32_MAX || total_rows() > UINT32_MAX) fault("too many rows for a cross-section");
    date_count_ = all.size();
    date_index_.reserve(all.size());
    for (std::uint32_t d = 0; d < all.size(); ++d) date_index_.emplace(all[d], d);
    date_ids_ = CsBuffer<std::uint32_t>(total_rows());
    overridden_.assign(instruments_.size(), {});
    // Per-chunk slot counters cost chunks x dates; keep them within the size of the data.
    const std::size_t rows_per_date = total_rows() / std::max<std::size_t>(1, date_count_);
    chunk_bounds_ = split_evenly(instruments_.size(),
                                 std::min<std::size_t>(4 * pool_size(), std::max<std::size_t>(1, rows_per_date)));
    chunk_starts_.assign((chunk_bounds_.size() - 1) * date_count_, 0);
  };

  // 2. Every row's date id; rows that a later row with the same date-time overrides.
  phases[1].items = n;
  phases[1].grain = 16;
  phases[1].chunk = [this](std::size_t begin, std::size_t end) {
    auto& mark = t_marks.mark;
    if (mark.size() < date_count_) mark.resize(date_count_, 0);
    for (std::size_t i = begin; i < end; ++i) {
      const auto dates = instruments_[i].second->dates();
      std::uint32_t* ids = date_ids_.get() + row_offsets_[i];
      if (i > begin && same_dates(dates, instruments_[i - 1].second->dates())) {
        const std::uint32_t* previous = date_ids_.get() + row_offsets_[i - 1];
        std::copy(previous, previous + dates.size(), ids);
        overridden_[i] = overridden_[i - 1];
        continue;
      }
      for (std::size_t r = 0; r < dates.size(); ++r) ids[r] = date_index_.find(dates[r].nanos_since_epoch())->second;
      const std::uint64_t stamp = g_next_stamp.fetch_add(1, std::memory_order_relaxed);
      for (std::size_t r = dates.size(); r-- > 0;) {
        if (mark[ids[r]] == stamp) {
          if (overridden_[i].empty()) overridden_[i].assign(dates.size(), 0);
          overridden_[i][r] = 1;
        } else {
          mark[ids[r]] = stamp;
        }
      }
    }
  };
  // 3. The rows of each chunk that take part, per date; then every chunk's first slot in every bucket.
  phases[2].count = [this] { return chunk_bounds_.size() - 1; };
  phases[2].chunk = [this](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      std::uint32_t* counts = chunk_starts_.data() + c * date_count_;
      for (std::size_t i = chunk_bounds_[c]; i < chunk_bounds_[c + 1]; ++i) {
        const auto ids = date_ids(i);
        for (std::size_t r = 0; r < ids.size(); ++r) {
          if (takes_part(i, r)) ++counts[ids[r]];
        }
      }
    }
  };
  phases[2].finish = [this] {
    const std::size_t chunks = chunk_bounds_.size() - 1;
    bucket_starts_.assign(date_count_ + 1, 0);
    std::size_t running = 0;
    for (std::size_t d = 0; d < date_count_; ++d) {
      bucket_starts_[d] = running;
      for (std::size_t c = 0; c < chunks; ++c) {
        const std::uint32_t count = chunk_starts_[c * date_count_ + d];
        chunk_starts_[c * date_count_ + d] = static_cast<std::uint32_t>(running);
        running += count;
      }
    }
    bucket_starts_[date_count_] = running;
  };
  return phases;
}

}  // namespace lirn
