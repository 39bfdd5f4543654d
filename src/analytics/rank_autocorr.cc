#include "analytics/rank_autocorr.h"

#include <cmath>
#include <limits>
#include <numeric>

#include "analytics/ic_math.h"
#include "common/thread_pool.h"

namespace lirn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Dates per claimed chunk of the monotonicity pass.
constexpr std::size_t kDateGrain = 8;

// The rank correlation of the factors two dates share, merged by record position.
double pair_correlation(const FactorsByDate& factors, std::size_t a, std::size_t b) {
  const auto ra = factors.records(a), rb = factors.records(b);
  const auto fa = factors.factors(a), fb = factors.factors(b);
  std::vector<double> x, y;
  for (std::size_t i = 0, j = 0; i < ra.size() && j < rb.size();) {
    if (ra[i] < rb[j]) {
      ++i;
    } else if (rb[j] < ra[i]) {
      ++j;
    } else {
      x.push_back(fa[i++]);
      y.push_back(fb[j++]);
    }
  }
  if (x.size() < 2) return kNaN;
  return pearson_valid_pairs(average_tie_ranks(x), average_tie_ranks(y));
}

}  // namespace

std::vector<double> rank_autocorr_pairs(const FactorsByDate& factors, std::size_t lo, std::size_t hi) {
  if (hi < lo + 2) return {};
  std::vector<double> values(hi - lo - 1, kNaN);
  parallel_for(values.size(), [&](std::size_t i) { values[i] = pair_correlation(factors, lo + i, lo + i + 1); });
  std::erase_if(values, [](double v) { return std::isnan(v); });
  return values;
}

double factor_rank_autocorr(const FactorsByDate& factors, const Period& period) {
  const auto [lo, hi] = period.slice(factors);
  const std::vector<double> values = rank_autocorr_pairs(factors, lo, hi);
  if (values.empty()) return kNaN;
  double sum = 0.0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

std::vector<double> monotonicities(const PairsByDate& pairs, std::span<const std::size_t> groups,
                                   const Period& period) {
  const auto [lo, hi] = period.slice(pairs);
  std::size_t width = 0;
  for (std::size_t n : groups) width += n;
  // Every date's group means for every count, side by side: one sort of the date serves them all.
  std::vector<double> means((hi - lo) * width, kNaN);
  parallel_for(hi - lo, [&](std::size_t j) {
    const std::size_t d = lo + j;
    if (pairs.count(d) < 2) return;
    thread_local ValueOrder order;
    sort_valid(pairs.factors(d), order);
    double* row = means.data() + j * width;
    for (std::size_t n : groups) {
      pair_group_means(order, pairs.labels(d), std::span<double>(row, n));
      row += n;
    }
  }, kDateGrain);

  std::vector<double> out;
  std::size_t offset = 0;
  for (std::size_t n : groups) {
    std::vector<double> totals(n, 0.0);
    bool added = false;
    for (std::size_t j = 0; j < hi - lo; ++j) {
      for (std::size_t k = 0; k < n; ++k) {
        const double m = means[j * width + offset + k];
        if (std::isnan(m)) continue;
        totals[k] += m;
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
