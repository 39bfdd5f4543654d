#include "eval/cs_table.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "common/fault.h"
#include "eval/elementwise.h"
#include "kernels/sort_order.h"

namespace lirn {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Instruments ahead whose rows a block asks the memory for.
constexpr std::size_t kPrefetchAhead = 8;

// The slot of a workspace row whose value takes no part.
constexpr std::uint32_t kNoSlot = ~std::uint32_t{0};

// The derived kinds of the statistics share their numbers with the statistic codes.
constexpr std::uint8_t number_of(CsDerived kind) { return static_cast<std::uint8_t>(kind); }
static_assert(number_of(CsDerived::Mean) == kCsMean && number_of(CsDerived::Std) == kCsStd &&
              number_of(CsDerived::Skew) == kCsSkew && number_of(CsDerived::Kurt) == kCsKurt &&
              number_of(CsDerived::Median) == kCsMedian && number_of(CsDerived::Zscore) == kCsZscore);

// Per-thread buffers of the derivation of one date.
struct DateScratch {
  std::vector<std::uint64_t> keys;         // order keys of the valid values, in bucket order
  std::vector<std::uint32_t> positions;    // their slots within the bucket
  std::vector<double> sorted;
  std::vector<std::uint32_t> numerators;
};

DateScratch& date_scratch() {
  thread_local DateScratch scratch;
  return scratch;
}

// Moves the valid values of a bucket to its front, in order, and returns how many there are; with
// `ranked`, also their order keys and slots into the scratch, and the OR of every key XOR the first.
std::size_t compact_valid(double* bucket, std::size_t size, bool ranked, DateScratch& s, std::uint64_t& differ) {
  std::size_t valid = 0;
  differ = 0;
  if (!ranked) {
    for (std::size_t k = 0; k < size; ++k) {
      const double v = bucket[k];
      if (!std::isnan(v)) bucket[valid++] = v;
    }
    return valid;
  }
  s.keys.resize(size);
  s.positions.resize(size);
  std::uint64_t first = 0;
  for (std::size_t k = 0; k < size; ++k) {
    const double v = bucket[k];
    if (std::isnan(v)) continue;
    const std::uint64_t key = order_key(v);
    if (valid == 0) first = key;
    differ |= key ^ first;
    bucket[valid] = v;
    s.keys[valid] = key;
    s.positions[valid] = static_cast<std::uint32_t>(k);
    ++valid;
  }
  return valid;
}

// The rank numerator of each of the n valid values that compact_valid left in the scratch, written at
// its slot in `out`.
void rank_date(std::size_t n, std::uint64_t differ, DateScratch& s, std::uint32_t* out) {
  const std::span<const std::uint32_t> order = positions_by_key({s.keys.data(), n}, differ);
  s.sorted.resize(n);
  s.numerators.resize(n);
  for (std::size_t k = 0; k < n; ++k) s.sorted[k] = value_of_order_key(s.keys[order[k]]);
  cs_rank_numerators_of_sorted(s.sorted, s.numerators);
  for (std::size_t k = 0; k < n; ++k) out[s.positions[order[k]]] = s.numerators[k];
}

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
  return {values_.get() + workspace_->bucket_start(date), counts_[date]};
}

// The buffers of the block a thread builds.
struct CrossSectionTable::BlockScratch {
  std::vector<double> values;          // the block's buckets
  std::vector<std::uint32_t> ranks;    // per slot: the rank numerator of its value (0: NaN)
  std::vector<std::uint32_t> cursor;   // per date of the block: its next slot
};

void CrossSectionTable::row_ranks(std::size_t i, std::span<double> out) const {
  if (!needs(CsDerived::Rank)) fault("the ranks of a cross-section were not computed");
  const std::uint32_t* numerators = row_ranks_.get() + workspace_->row_offset(i);
  const auto ids = workspace_->date_ids(i);
  const std::size_t rows = std::min(out.size(), ids.size());
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint32_t k = numerators[r];
    out[r] = k == 0 ? kNaN : cs_rank_of_numerator(k, counts_[ids[r]]);
  }
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(rows), out.end(), kNaN);
}

void CrossSectionTable::build_block(std::size_t b) {
  thread_local BlockScratch scratch;
  BlockScratch& s = scratch;  // one look-up of the thread's buffers
  s.values.resize(workspace_->block_slots(b));
  bucket_block(b, s);
  derive_dates(b, s);
  if (needs(CsDerived::Rank)) rank_block_rows(b, s);
}

void CrossSectionTable::prefetch_block_rows(std::size_t i, std::size_t b) const {
  const CsWorkspace& ws = *workspace_;
  const CsWorkspace::BlockRows rows = ws.block_rows(i, b);
  if (rows.order != nullptr || rows.begin == rows.end) return;
  const auto lines = [](const void* from, const void* to) {
    const auto end = reinterpret_cast<std::uintptr_t>(to);
    for (auto p = reinterpret_cast<std::uintptr_t>(from) & ~std::uintptr_t{63}; p < end; p += 64) {
      __builtin_prefetch(reinterpret_cast<const void*>(p));
    }
  };
  const std::uint32_t* ids = ws.date_ids(i).data();
  lines(ids + rows.begin, ids + rows.end);
  const Value& x = children_[i].value;
  if (x.kind() == Value::Kind::Array && rows.end <= x.len()) {
    lines(x.array().data() + rows.begin, x.array().data() + rows.end);
  }
  if (row_ranks_.get() != nullptr) {
    const std::uint32_t* own = row_ranks_.get() + ws.row_offset(i);
    lines(own + rows.begin, own + rows.end);
  }
}

void CrossSectionTable::bucket_block(std::size_t b, BlockScratch& s) {
  const CsWorkspace& ws = *workspace_;
  const std::size_t first = ws.block_date(b);
  const std::size_t base = ws.bucket_start(first);
  s.cursor.resize(ws.block_date(b + 1) - first);
  for (std::size_t d = 0; d < s.cursor.size(); ++d) {
    s.cursor[d] = static_cast<std::uint32_t>(ws.bucket_start(first + d) - base);
  }
  std::uint32_t* cursor = s.cursor.data();  // indexed by date id less the block's first
  double* out = s.values.data();
  std::uint32_t* slots = row_ranks_.get();
  const std::size_t n = children_.size();
  for (std::size_t i = 0; i < n; ++i) {
    // A block reads a short run of rows of every instrument: ask for the runs a few instruments ahead
    // before they are needed, so that their memory latencies overlap.
    if (i + kPrefetchAhead < n) prefetch_block_rows(i + kPrefetchAhead, b);
    const CsWorkspace::BlockRows rows = ws.block_rows(i, b);
    if (rows.begin == rows.end) continue;
    const ChildSeries& child = children_[i];
    const std::uint32_t* ids = ws.date_ids(i).data();
    // Rows past the child's end (or all of them, when it failed) read NaN.
    const std::size_t length = child.error ? 0 : std::min(child.value.len(), ws.date_ids(i).size());
    const std::uint8_t* overridden = ws.overridden(i);
    std::uint32_t* own = slots ? slots + ws.row_offset(i) : nullptr;
    if (overridden == nullptr && rows.order == nullptr && child.value.kind() == Value::Kind::Array) {
      // The common case: the rows ascend by date and all take part, the child is an array of numbers.
      const double* x = child.value.array().data();
      for (std::uint32_t r = rows.begin; r < rows.end; ++r) {
        const std::uint32_t slot = cursor[ids[r] - first]++;
        out[slot] = r < length ? x[r] : kNaN;
        if (own) own[r] = slot;
      }
      continue;
    }
    const NumberReader read(child.value);
    for (std::uint32_t k = rows.begin; k < rows.end; ++k) {
      const std::uint32_t r = rows.row(k);
      if (overridden != nullptr && overridden[r] != 0) {
        if (own) own[r] = kNoSlot;
        continue;
      }
      const std::uint32_t slot = cursor[ids[r] - first]++;
      out[slot] = r < length ? read(r) : kNaN;
      if (own) own[r] = slot;
    }
  }
}

void CrossSectionTable::derive_dates(std::size_t b, BlockScratch& s) {
  DateScratch& scratch = date_scratch();
  const CsWorkspace& ws = *workspace_;
  const bool ranked = needs(CsDerived::Rank);
  const std::size_t base = ws.bucket_start(ws.block_date(b));
  if (ranked) s.ranks.assign(s.values.size(), 0u);
  for (std::size_t d = ws.block_date(b); d < ws.block_date(b + 1); ++d) {
    const std::size_t start = ws.bucket_start(d) - base;
    const std::size_t size = ws.bucket_start(d + 1) - ws.bucket_start(d);
    std::uint64_t differ = 0;
    double* bucket = s.values.data() + start;
    const std::size_t valid = compact_valid(bucket, size, ranked, scratch, differ);
    counts_[d] = static_cast<std::uint32_t>(valid);
    const std::span<const double> v(bucket, valid);
    if (needs(CsDerived::Zscore)) zscores_[d] = cs_zscore_params(v);
    if (needs(CsDerived::AbsSum)) {
      double sum = -0.0;
      for (double x : v) sum += std::fabs(x);
      per_date_[static_cast<std::size_t>(CsDerived::AbsSum)][d] = sum;
    }
    for (CsDerived kind : {CsDerived::Mean, CsDerived::Std, CsDerived::Skew, CsDerived::Kurt, CsDerived::Median}) {
      if (needs(kind)) per_date_[number_of(kind)][d] = v.empty() ? kNaN : cs_statistic(number_of(kind), v, 0.0);
    }
    if (ranked && !v.empty()) rank_date(v.size(), differ, scratch, s.ranks.data() + start);
    if (values_kept_) std::copy(v.begin(), v.end(), values_.get() + ws.bucket_start(d));
  }
}

void CrossSectionTable::rank_block_rows(std::size_t b, BlockScratch& s) {
  const CsWorkspace& ws = *workspace_;
  const std::size_t base = ws.bucket_start(ws.block_date(b));
  const std::uint32_t* ranks = s.ranks.data();
  for (std::size_t i = 0; i < children_.size(); ++i) {
    const CsWorkspace::BlockRows rows = ws.block_rows(i, b);
    if (rows.begin == rows.end) continue;
    std::uint32_t* own = row_ranks_.get() + ws.row_offset(i);
    const std::uint8_t* overridden = ws.overridden(i);
    if (overridden == nullptr && rows.order == nullptr) {  // every row has its slot
      for (std::uint32_t r = rows.begin; r < rows.end; ++r) own[r] = ranks[own[r]];
      continue;
    }
    const ChildSeries& child = children_[i];
    const auto ids = ws.date_ids(i);
    const NumberReader read(child.value);
    const std::size_t length = child.error ? 0 : child.value.len();
    for (std::uint32_t k = rows.begin; k < rows.end; ++k) {
      const std::uint32_t r = rows.row(k);
      if (overridden == nullptr || overridden[r] == 0) {
        own[r] = ranks[own[r]];
        continue;
      }
      // Overridden by a later row: its own value against the date's values.
      std::uint32_t numerator = 0;
      const std::size_t d = ids[r];
      if (r < length && has_values(d)) {
        const double x = read(r);
        const std::span<const double> date_values(s.values.data() + (ws.bucket_start(d) - base), counts_[d]);
        if (!std::isnan(x)) numerator = static_cast<std::uint32_t>(cs_rank_numerator(date_values, x));
      }
      own[r] = numerator;
    }
  }
}

std::vector<CooperativeBuild::Phase> CrossSectionTable::plan() {
  const CsWorkspace& ws = *workspace_;
  const std::size_t n = ws.instruments().size();
  const std::size_t dates = ws.date_count();
  children_.assign(n, {});
  counts_.assign(dates, 0);
  keep_children_ = (needs_ & ~(cs_need(CsDerived::Rank) | kCsKeepValues)) != 0;
  // The date's values outlive the build only when asked for (an instrument outside the workspace).
  values_kept_ = (needs_ & kCsKeepValues) != 0;
  if (values_kept_) values_ = CsBuffer<double>(ws.bucket_start(dates));
  if (needs(CsDerived::Rank)) row_ranks_ = CsBuffer<std::uint32_t>(ws.total_rows());
  for (CsDerived kind : {CsDerived::Mean, CsDerived::Std, CsDerived::Skew, CsDerived::Kurt, CsDerived::Median,
                         CsDerived::AbsSum}) {
    if (needs(kind)) per_date_[static_cast<std::size_t>(kind)].resize(dates);
  }
  if (needs(CsDerived::Zscore)) zscores_.resize(dates);

  std::vector<CooperativeBuild::Phase> phases(2);
  // 1. The child of every instrument; a failing one takes no part.
  phases[0].items = n;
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
  phases[0].finish = [this] { child_ = nullptr; };  // what it captured may not outlive the build
  // 2. The blocks of dates, each built whole by one thread.
  phases[1].items = ws.block_count();
  phases[1].chunk = [this](std::size_t begin, std::size_t end) {
    for (std::size_t b = begin; b < end; ++b) build_block(b);
  };
  phases[1].finish = [this] {
    if (!keep_children_) {
      for (ChildSeries& c : children_) c.value = Value();
    }
  };
  return phases;
}

}  // namespace lirn
