#include "eval/cs_table.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/thread_pool.h"
#include "eval/elementwise.h"

namespace lirn {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

CsDerived cs_derived_of_code(std::uint8_t code) {
  switch (code) {
    case kCsMean:
      return CsDerived::Mean;
    case kCsStd:
      return CsDerived::Std;
    case kCsSkew:
      return CsDerived::Skew;
    case kCsKurt:
      return CsDerived::Kurt;
    case kCsZscore:
      return CsDerived::Zscore;
    case kCsMedian:
      return CsDerived::Median;
    default:
      return CsDerived::Rank;
  }
}

CrossSectionTable::CrossSectionTable(std::shared_ptr<CsWorkspace> workspace, CsChildEval child)
    : workspace_(std::move(workspace)), child_(std::move(child)), build_([this] { return plan(); }) {}

template <class Visit>
void CrossSectionTable::for_each_contribution(std::size_t i, Visit&& visit) const {
  const ChildSeries& child = children_[i];
  if (!child.ok) return;
  const NumberReader read(child.value);
  const auto ids = workspace_->date_ids(i);
  const std::size_t rows = std::min(child.value.len(), ids.size());  // missing rows read NaN
  for (std::size_t r = 0; r < rows; ++r) {
    const double v = read(r);
    if (!std::isnan(v) && workspace_->takes_part(i, r)) visit(ids[r], r, v);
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

  std::vector<CooperativeBuild::Phase> phases(3);
  // 1. The child of every instrument; a failing one takes no part.
  phases[0].items = n;
  phases[0].chunk = [this](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      Result<Value> value = child_(*workspace_->instruments()[i].second);
      if (value) children_[i] = ChildSeries{std::move(*value), true};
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
    values_.resize(running);
    owners_.resize(running);
  };
  // 3. The values into their buckets, chunk by chunk, so each bucket keeps the instrument order.
  phases[2].items = chunks;
  phases[2].chunk = [this, dates](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      std::size_t* cursor = cursors_.data() + c * dates;
      double* out = values_.data();
      std::uint32_t* owners = owners_.data();
      for (std::size_t i = chunk_bounds_[c]; i < chunk_bounds_[c + 1]; ++i) {
        const auto first_row = static_cast<std::uint32_t>(workspace_->row_offset(i));
        for_each_contribution(i, [cursor, out, owners, first_row](std::uint32_t d, std::size_t r, double v) {
          const std::size_t slot = cursor[d]++;
          out[slot] = v;
          owners[slot] = first_row + static_cast<std::uint32_t>(r);
        });
      }
    }
  };
  phases[2].finish = [this] {
    std::vector<ChildSeries>().swap(children_);
    std::vector<std::size_t>().swap(cursors_);
  };
  return phases;
}

std::vector<CooperativeBuild::Phase> CrossSectionTable::plan_derived(CsDerived kind) {
  const std::size_t dates = workspace_->date_count();
  std::vector<CooperativeBuild::Phase> phases(1);
  phases[0].items = dates;
  phases[0].grain = 16;
  const auto k = static_cast<std::size_t>(kind);
  switch (kind) {
    case CsDerived::Rank:
      row_ranks_.assign(workspace_->total_rows(), kNaN);
      phases[0].chunk = [this](std::size_t begin, std::size_t end) {
        std::vector<std::pair<double, std::uint32_t>> order;  // value and owner, sorted by value
        std::vector<double> sorted;
        std::vector<double> ranks;
        for (std::size_t d = begin; d < end; ++d) {
          const auto v = values(d);
          const std::uint32_t* owners = owners_.data() + starts_[d];
          order.resize(v.size());
          for (std::size_t p = 0; p < v.size(); ++p) order[p] = {v[p], owners[p]};
          std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
          sorted.resize(v.size());
          ranks.resize(v.size());
          for (std::size_t k = 0; k < v.size(); ++k) sorted[k] = order[k].first;
          cs_ranks_of_sorted(sorted, ranks);
          for (std::size_t k = 0; k < v.size(); ++k) row_ranks_[order[k].second] = ranks[k];
        }
      };
      break;
    case CsDerived::Zscore:
      zscores_.resize(dates);
      phases[0].chunk = [this](std::size_t begin, std::size_t end) {
        for (std::size_t d = begin; d < end; ++d) zscores_[d] = cs_zscore_params(values(d));
      };
      break;
    case CsDerived::AbsSum:
      per_date_[k].resize(dates);
      phases[0].chunk = [this, k](std::size_t begin, std::size_t end) {
        for (std::size_t d = begin; d < end; ++d) {
          double sum = -0.0;
          for (double v : values(d)) sum += std::fabs(v);
          per_date_[k][d] = sum;
        }
      };
      break;
    default: {
      per_date_[k].resize(dates);
      const std::uint8_t code = kind == CsDerived::Mean    ? kCsMean
                                : kind == CsDerived::Std  ? kCsStd
                                : kind == CsDerived::Skew ? kCsSkew
                                : kind == CsDerived::Kurt ? kCsKurt
                                                          : kCsMedian;
      phases[0].chunk = [this, k, code](std::size_t begin, std::size_t end) {
        for (std::size_t d = begin; d < end; ++d) {
          const auto v = values(d);
          per_date_[k][d] = v.empty() ? kNaN : cs_statistic(code, v, 0.0);
        }
      };
    }
  }
  return phases;
}

void CrossSectionTable::ensure_derived(CsDerived kind) {
  CooperativeBuild* build = nullptr;
  {
    std::lock_guard lock(derived_mutex_);
    auto& slot = derived_[static_cast<std::size_t>(kind)];
    if (!slot) slot = std::make_unique<CooperativeBuild>([this, kind] { return plan_derived(kind); });
    build = slot.get();
  }
  build->run();
}

}  // namespace lirn
