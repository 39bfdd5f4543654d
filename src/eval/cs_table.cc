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

void CrossSectionTable::bucket_chunk(std::size_t c) {
  const CsWorkspace& ws = *workspace_;
  thread_local std::vector<std::uint32_t> t_cursor;
  std::vector<std::uint32_t>& cursor = t_cursor;
  const auto starts = ws.chunk_starts(c);
  cursor.assign(starts.begin(), starts.end());
  double* out = values_.get();
  std::uint32_t* slots = row_ranks_.get();
  for (std::size_t i = ws.chunk_bounds()[c]; i < ws.chunk_bounds()[c + 1]; ++i) {
    const ChildSeries& child = children_[i];
    const auto ids = ws.date_ids(i);
    const std::size_t rows = ids.size();
    // Rows past the child's end (or all of them, when it failed) read NaN.
    const std::size_t length = child.error ? 0 : std::min(child.value.len(), rows);
    const std::uint8_t* overridden = ws.overridden(i);
    std::uint32_t* own = slots ? slots + ws.row_offset(i) : nullptr;
    if (overridden == nullptr && child.value.kind() == Value::Kind::Array) {
      // The common case: every row takes part, the child is an array of numbers.
      const double* x = child.value.array().data();
      for (std::size_t r = 0; r < rows; ++r) {
        const std::uint32_t slot = cursor[ids[r]]++;
        out[slot] = r < length ? x[r] : kNaN;
        if (own) own[r] = slot;
      }
      continue;
    }
    const NumberReader read(child.value);
    for (std::size_t r = 0; r < rows; ++r) {
      if (overridden != nullptr && overridden[r] != 0) {
        if (own) own[r] = kNoSlot;
        continue;
      }
      const std::uint32_t slot = cursor[ids[r]]++;
      out[slot] = r < length ? read(r) : kNaN;
      if (own) own[r] = slot;
    }
  }
}

void CrossSectionTable::derive_dates(std::size_t begin, std::size_t end) {
  DateScratch& scratch = date_scratch();
  const CsWorkspace& ws = *workspace_;
  const bool ranked = needs(CsDerived::Rank);
  for (std::size_t d = begin; d < end; ++d) {
    const std::size_t start = ws.bucket_start(d);
    const std::size_t size = ws.bucket_start(d + 1) - start;
    std::uint64_t differ = 0;
    counts_[d] = static_cast<std::uint32_t>(compact_valid(values_.get() + start, size, ranked, scratch, differ));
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
    if (ranked) {
      std::uint32_t* out = slot_ranks_.get() + start;
      std::fill(out, out + size, 0u);
      if (!v.empty()) rank_date(v.size(), differ, scratch, out);
    }
  }
}

void CrossSectionTable::rank_rows(std::size_t i) {
  const CsWorkspace& ws = *workspace_;
  std::uint32_t* rows = row_ranks_.get() + ws.row_offset(i);
  const std::size_t count = ws.row_offset(i + 1) - ws.row_offset(i);
  const std::uint32_t* ranks = slot_ranks_.get();
  const std::uint8_t* overridden = ws.overridden(i);
  if (overridden == nullptr) {  // every row has its slot
    for (std::size_t r = 0; r < count; ++r) rows[r] = ranks[rows[r]];
    return;
  }
  const ChildSeries& child = children_[i];
  const auto ids = ws.date_ids(i);
  const NumberReader read(child.value);
  const std::size_t length = child.error ? 0 : child.value.len();
  for (std::size_t r = 0; r < count; ++r) {
    if (overridden[r] == 0) {
      rows[r] = ranks[rows[r]];
      continue;
    }
    // Overridden by a later row: its own value against the date's values (kept for this).
    std::uint32_t k = 0;
    if (r < length && has_values(ids[r])) {
      const double x = read(r);
      if (!std::isnan(x)) k = static_cast<std::uint32_t>(cs_rank_numerator(values(ids[r]), x));
    }
    rows[r] = k;
  }
}

std::vector<CooperativeBuild::Phase> CrossSectionTable::plan() {
  const CsWorkspace& ws = *workspace_;
  const std::size_t n = ws.instruments().size();
  const std::size_t dates = ws.date_count();
  const std::size_t slots = ws.bucket_start(dates);
  children_.assign(n, {});
  counts_.assign(dates, 0);
  // The values stay when asked for, or when a rank may read them (a row that a later one of its
  // instrument overrides is ranked against its date's values).
  keep_values_ = (needs_ & kCsKeepValues) != 0 || (needs(CsDerived::Rank) && ws.has_overridden_rows());
  keep_children_ = (needs_ & ~(cs_need(CsDerived::Rank) | kCsKeepValues)) != 0;
  values_ = CsBuffer<double>(slots);
  values_kept_ = true;  // readable until the derived data are built
  if (needs(CsDerived::Rank)) {
    row_ranks_ = CsBuffer<std::uint32_t>(ws.total_rows());
    slot_ranks_ = CsBuffer<std::uint32_t>(slots);
  }
  for (CsDerived kind : {CsDerived::Mean, CsDerived::Std, CsDerived::Skew, CsDerived::Kurt, CsDerived::Median,
                         CsDerived::AbsSum}) {
    if (needs(kind)) per_date_[static_cast<std::size_t>(kind)].resize(dates);
  }
  if (needs(CsDerived::Zscore)) zscores_.resize(dates);

  std::vector<CooperativeBuild::Phase> phases(4);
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
  // 2. The values into their buckets, chunk by chunk, so each bucket keeps the instrument order; every
  // row's slot.
  phases[1].items = ws.chunk_bounds().size() - 1;
  phases[1].chunk = [this](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) bucket_chunk(c);
  };
  // 3. The derived data of every date.
  phases[2].items = dates;
  phases[2].grain = 16;
  phases[2].chunk = [this](std::size_t begin, std::size_t end) { derive_dates(begin, end); };
  // 4. Every row's rank from its slot, or, overridden by a later row, against its date's values.
  phases[3].items = needs(CsDerived::Rank) ? n : 0;
  phases[3].grain = 16;
  phases[3].chunk = [this](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) rank_rows(i);
  };
  phases[3].finish = [this] {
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
