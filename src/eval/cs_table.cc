#include "eval/cs_table.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "common/fault.h"
#include "common/thread_pool.h"
#include "eval/elementwise.h"
#include "kernels/sort_order.h"

namespace lirn {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The slot of a workspace row whose value takes no part.
constexpr std::uint64_t kNoSlot = ~std::uint64_t{0};

// The rank of every value of one date, in the values' order; `ranks` may be the values themselves.
void rank_date(std::span<const double> values, double* ranks) {
  thread_local std::vector<double> sorted;
  thread_local std::vector<double> sorted_ranks;
  const std::size_t n = values.size();
  const std::span<const std::uint32_t> order = positions_by_value(values);
  sorted.resize(n);
  sorted_ranks.resize(n);
  for (std::size_t k = 0; k < n; ++k) sorted[k] = values[order[k]];
  cs_ranks_of_sorted(sorted, sorted_ranks);
  for (std::size_t k = 0; k < n; ++k) ranks[order[k]] = sorted_ranks[k];
}

// The derived kinds of the statistics share their numbers with the statistic codes.
constexpr std::uint8_t number_of(CsDerived kind) { return static_cast<std::uint8_t>(kind); }
static_assert(number_of(CsDerived::Mean) == kCsMean && number_of(CsDerived::Std) == kCsStd &&
              number_of(CsDerived::Skew) == kCsSkew && number_of(CsDerived::Kurt) == kCsKurt &&
              number_of(CsDerived::Median) == kCsMedian && number_of(CsDerived::Zscore) == kCsZscore);

}  // namespace

CsDerived cs_derived_of_code(std::uint8_t code) {
  return code >= kCsMean && code <= kCsZscore ? static_cast<CsDerived>(code) : CsDerived::Rank;
}

CrossSectionTable::CrossSectionTable(std::shared_ptr<CsWorkspace> workspace, CsChildEval child, CsNeeds needs)
    : workspace_(std::move(workspace)), child_(std::move(child)), needs_(needs), build_([this] { return plan(); }) {}

void CrossSectionTable::abandon() {
  build_.abandon(std::make_exception_ptr(InternalFault("a cross-section table was abandoned before its build")));
}

const Value& CrossSectionTable::child(std::size_t i) const {
  if (!keep_children_) fault("the children of a cross-section were not kept");
  return children_[i].value;
}

std::span<const double> CrossSectionTable::values(std::size_t date) const {
  if (!values_kept_) fault("the values of a cross-section were not kept");
  return {values_.get() + starts_[date], starts_[date + 1] - starts_[date]};
}

template <class Visit>
void CrossSectionTable::for_each_contribution(std::size_t i, Visit&& visit) const {
  const ChildSeries& child = children_[i];
  if (child.error) return;
  const NumberReader read(child.value);
  const auto ids = workspace_->date_ids(i);
  const std::size_t rows = std::min(child.value.len(), ids.size());  // missing rows read NaN
  for (std::size_t r = 0; r < rows; ++r) {
    const double v = read(r);
    if (!std::isnan(v) && workspace_->takes_part(i, r)) visit(ids[r], r, v);
  }
}

void CrossSectionTable::derive_dates(std::size_t begin, std::size_t end) {
  for (std::size_t d = begin; d < end; ++d) {
    const auto v = values(d);
    if (needs(CsDerived::Zscore)) zscores_[d] = cs_zscore_params(v);
    if (needs(CsDerived::AbsSum)) {
      double sum = -0.0;
      for (double x : v) sum += std::fabs(x);
      per_date_[static_cast<std::size_t>(CsDerived::AbsSum)][d] = sum;
    }
    for (CsDerived kind : {CsDerived::Mean, CsDerived::Std, CsDerived::Skew, CsDerived::Kurt, CsDerived::Median}) {
      if (needs(kind)) per_date_[number_of(kind)][d] = v.empty() ? kNaN : cs_statistic(number_of(kind), v, 0.0);
    }
    // Last: unless the values are kept, the ranks take their place.
    if (needs(CsDerived::Rank) && !v.empty()) rank_date(v, (keep_values_ ? slot_ranks_.get() : values_.get()) + starts_[d]);
  }
}

void CrossSectionTable::rank_rows(std::size_t i) {
  const double* ranks = keep_values_ ? slot_ranks_.get() : values_.get();
  std::uint64_t* rows = row_ranks_.get() + workspace_->row_offset(i);
  const std::size_t count = workspace_->row_offset(i + 1) - workspace_->row_offset(i);
  const ChildSeries& child = children_[i];
  const auto ids = workspace_->date_ids(i);
  const NumberReader read(child.value);
  const std::size_t length = child.error ? 0 : child.value.len();
  for (std::size_t r = 0; r < count; ++r) {
    double rank = kNaN;
    if (rows[r] != kNoSlot) {
      rank = ranks[rows[r]];
    } else if (r < length && !workspace_->takes_part(i, r) && has_values(ids[r])) {
      // Overridden by a later row: its own value against the date's values (kept for this).
      const double x = read(r);
      if (!std::isnan(x)) rank = cs_rank(values(ids[r]), x);
    }
    rows[r] = std::bit_cast<std::uint64_t>(rank);
  }
}

std::vector<CooperativeBuild::Phase> CrossSectionTable::plan() {
  const CsWorkspace& ws = *workspace_;
  const std::size_t n = ws.instruments().size();
  const std::size_t dates = ws.date_count();
  children_.assign(n, {});
  // Per-chunk counters cost chunks x dates; keep them within the size of the data.
  const std::size_t rows_per_date = ws.total_rows() / std::max<std::size_t>(1, dates);
  chunk_bounds_ = split_evenly(n, std::min<std::size_t>(4 * pool_size(), std::max<std::size_t>(1, rows_per_date)));
  const std::size_t chunks = chunk_bounds_.size() - 1;
  cursors_.assign(chunks * dates, 0);
  starts_.assign(dates + 1, 0);
  // The values stay only when asked for, or when a rank may read them (a row that a later one of its
  // instrument overrides is ranked against its date's values).
  keep_values_ = (needs_ & kCsKeepValues) != 0 || (needs(CsDerived::Rank) && ws.has_overridden_rows());
  keep_children_ = (needs_ & ~(cs_need(CsDerived::Rank) | kCsKeepValues)) != 0;
  if (needs(CsDerived::Rank)) row_ranks_ = CsBuffer<std::uint64_t>(ws.total_rows());
  for (CsDerived kind : {CsDerived::Mean, CsDerived::Std, CsDerived::Skew, CsDerived::Kurt, CsDerived::Median,
                         CsDerived::AbsSum}) {
    if (needs(kind)) per_date_[static_cast<std::size_t>(kind)].resize(dates);
  }
  if (needs(CsDerived::Zscore)) zscores_.resize(dates);

  std::vector<CooperativeBuild::Phase> phases(5);
  // 1. The child of every instrument; a failing one takes no part.
  phases[0].items = n;
  phases[0].finish = [this] { child_ = nullptr; };  // what it captured may not outlive the build
  phases[0].chunk = [this](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      Result<Value> value = child_(i, *workspace_->instruments()[i].second);
      if (value) {
        children_[i].value = std::move(*value);
      } else {
        children_[i].error = std::move(value.error());
      }
    }
  };
  // 2. Contributions per chunk and date, then each chunk's first slot in every date's bucket.
  phases[1].items = chunks;
  phases[1].chunk = [this, dates](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      std::size_t* counts = cursors_.data() + c * dates;
      for (std::size_t i = chunk_bounds_[c]; i < chunk_bounds_[c + 1]; ++i) {
        for_each_contribution(i, [counts](std::uint32_t d, std::size_t, double) { ++counts[d]; });
      }
    }
  };
  phases[1].finish = [this, dates, chunks] {
    std::size_t running = 0;
    for (std::size_t d = 0; d < dates; ++d) {
      starts_[d] = running;
      for (std::size_t c = 0; c < chunks; ++c) {
        const std::size_t count = cursors_[c * dates + d];
        cursors_[c * dates + d] = running;
        running += count;
      }
    }
    starts_[dates] = running;
    values_ = CsBuffer<double>(running);
    values_kept_ = true;  // readable until the derived data are built
    if (needs(CsDerived::Rank) && keep_values_) slot_ranks_ = CsBuffer<double>(running);
  };
  // 3. The values into their buckets, chunk by chunk, so each bucket keeps the instrument order; every
  // row's slot.
  phases[2].items = chunks;
  phases[2].chunk = [this, dates](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      std::size_t* cursor = cursors_.data() + c * dates;
      double* out = values_.get();
      std::uint64_t* slots = row_ranks_.get();
      for (std::size_t i = chunk_bounds_[c]; i < chunk_bounds_[c + 1]; ++i) {
        if (slots != nullptr) {
          std::uint64_t* own = slots + workspace_->row_offset(i);
          std::fill(own, slots + workspace_->row_offset(i + 1), kNoSlot);
          for_each_contribution(i, [cursor, out, own](std::uint32_t d, std::size_t r, double v) {
            const std::size_t slot = cursor[d]++;
            out[slot] = v;
            own[r] = slot;
          });
        } else {
          for_each_contribution(i, [cursor, out](std::uint32_t d, std::size_t, double v) { out[cursor[d]++] = v; });
        }
      }
    }
  };
  phases[2].finish = [this] { std::vector<std::size_t>().swap(cursors_); };
  // 4. The derived data of every date.
  phases[3].items = dates;
  phases[3].grain = 16;
  phases[3].chunk = [this](std::size_t begin, std::size_t end) { derive_dates(begin, end); };
  // 5. Every row's rank from its slot; a row that a later one overrides, against its date's values.
  phases[4].items = needs(CsDerived::Rank) ? n : 0;
  phases[4].grain = 16;
  phases[4].chunk = [this](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) rank_rows(i);
  };
  phases[4].finish = [this] {
    slot_ranks_.reset();
    if (!keep_values_) {
      values_kept_ = false;
      values_.reset();
    }
    if (!keep_children_) {
      for (ChildSeries& c : children_) c.value = Value();
    }
  };
  return phases;
}

}  // namespace lirn
