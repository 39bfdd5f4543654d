#include "analytics/rank_autocorr.h"

#include <cmath>
#include <limits>
#include <numeric>

#include "analytics/ic_math.h"
#include "kernels/sort_order.h"

namespace lirn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint32_t kUnshared = UINT32_MAX;

struct Buffers {
  std::vector<std::uint32_t> in_a, in_b;  // the shared entries of each side, in merge order
  std::vector<std::uint32_t> slot;        // per entry: its place among the shared ones
  std::vector<std::uint32_t> order;       // the shared places, ascending by factor
  std::vector<double> values;             // per shared place: its factor
  std::vector<double> x, y;               // the ranks of each side among the shared entries
};

Buffers& buffers() {
  thread_local Buffers b;
  return b;
}

// The ranks of the entries at `shared` (entry positions) among themselves, in the order of `shared`:
// the date's order walked with the unshared entries left out.
void shared_ranks(const FactorEntries& e, std::span<const std::uint32_t> shared, Buffers& b,
                  std::vector<double>& ranks) {
  b.slot.assign(e.record.size(), kUnshared);
  b.values.resize(shared.size());
  for (std::size_t k = 0; k < shared.size(); ++k) {
    b.slot[shared[k]] = static_cast<std::uint32_t>(k);
    b.values[k] = e.factor[shared[k]];
  }
  b.order.clear();
  for (const std::uint32_t i : e.order)
    if (b.slot[i] != kUnshared) b.order.push_back(b.slot[i]);
  ranks.resize(shared.size());
  tie_ranks(b.values, b.order, ranks);
}

}  // namespace

void FactorEntries::clear() {
  record.clear();
  factor.clear();
}

void FactorEntries::rank_factors() {
  positions_by_equal_value(factor, order);
  rank.resize(factor.size());
  tie_ranks(factor, order, rank);
}

double rank_correlation(const FactorEntries& a, const FactorEntries& b) {
  Buffers& buf = buffers();
  buf.in_a.clear();
  buf.in_b.clear();
  const std::size_t na = a.record.size(), nb = b.record.size();
  for (std::size_t i = 0, j = 0; i < na && j < nb;) {
    if (a.record[i] < b.record[j]) {
      ++i;
    } else if (b.record[j] < a.record[i]) {
      ++j;
    } else {
      buf.in_a.push_back(static_cast<std::uint32_t>(i++));
      buf.in_b.push_back(static_cast<std::uint32_t>(j++));
    }
  }
  if (buf.in_a.size() < 2) return kNaN;
  // Both dates share every entry: their own ranks are the ranks among the shared entries.
  if (buf.in_a.size() == na && buf.in_b.size() == nb) return pearson_valid_pairs(a.rank, b.rank);
  shared_ranks(a, buf.in_a, buf, buf.x);
  shared_ranks(b, buf.in_b, buf, buf.y);
  return pearson_valid_pairs(buf.x, buf.y);
}

double factor_rank_autocorr(const SummaryInputs& inputs, const Period& period) {
  const auto [lo, hi] = period.slice(inputs.factor_dates);
  double sum = 0.0;
  std::size_t count = 0;
  // The correlation stored at date k is that of the pair (k - 1, k): both must lie in the period.
  for (std::size_t k = lo + 1; k < hi; ++k) {
    const double v = inputs.rank_autocorr[k];
    if (std::isnan(v)) continue;
    sum += v;
    ++count;
  }
  return count == 0 ? kNaN : sum / static_cast<double>(count);
}

std::vector<double> monotonicities(std::span<const DateTime> series_dates, const SummaryInputs& inputs,
                                   const Period& period) {
  const auto [lo, hi] = period.slice(series_dates);
  std::vector<double> out;
  std::size_t offset = 0;
  for (const std::size_t n : kMonotonicityGroups) {
    std::vector<double> totals(n, 0.0);
    bool added = false;
    for (std::size_t j = lo; j < hi; ++j) {
      const double* means = inputs.monotonicity_means.data() + j * kMonotonicityWidth + offset;
      for (std::size_t k = 0; k < n; ++k) {
        if (std::isnan(means[k])) continue;
        totals[k] += means[k];
        added = true;
      }
    }
    offset += n;
    if (!added) {
      out.push_back(0.0);
      continue;
    }
    std::vector<double> index(n);
    std::iota(index.begin(), index.end(), 0.0);
    out.push_back(pearson_valid_pairs(average_tie_ranks(index), average_tie_ranks(totals)));
  }
  return out;
}

}  // namespace lirn
