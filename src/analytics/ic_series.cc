/*
 * Option building and the per-date reductions of factor and label pairs. date_ic_stats and
 * valid_pairs_in_order both take a precomputed factor order, so one sort of a date's factors
 * serves both the ranks and the sorted pairs behind the quantile groups. winsorise clips a date's
 * factors in place. Scratch vectors are thread_local, so each worker thread reuses its own.
 */
#include "analytics/ic_series.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analytics/ic_math.h"

namespace lirn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

IcOptions IcOptions::make(bool dropna, double ann_factor, bool by_date, std::uint64_t workers, double winsor,
                          bool cs_zscore, std::string_view norm, double norm_q, std::uint64_t groups) {
  IcOptions o;
  o.dropna = dropna;
  o.ann_factor = ann_factor;
  o.by_date = by_date;
  o.workers = workers;
  o.winsor = winsor;
  o.cs_zscore = cs_zscore;
  o.norm = norm == "standard" ? Norm::Standard : norm == "robust" ? Norm::Robust : Norm::None;
  o.norm_q = norm_q;
  o.groups = groups;
  return o;
}

std::size_t effective_groups(std::uint64_t groups) { return groups >= 3 ? static_cast<std::size_t>(groups) : 2; }

bool winsor_clips(double winsor) { return winsor > 0.0 && winsor < 0.5; }

void winsorise(std::span<double> factor, double winsor) {
  if (!winsor_clips(winsor)) return;
  thread_local std::vector<double> buffer;
  std::vector<double>& sorted = buffer;
  sorted.clear();
  for (double x : factor)
    if (!std::isnan(x)) sorted.push_back(x);
  if (sorted.empty()) return;
  std::sort(sorted.begin(), sorted.end());
  // E.g. winsor 0.1 over 11 values takes the values at sorted positions 1 and 9 as the bounds.
  const double lo = interpolated_quantile(sorted, winsor);
  const double hi = interpolated_quantile(sorted, 1.0 - winsor);
  for (double& x : factor) {
    if (std::isnan(x)) continue;
    if (lo > x) x = lo;
    else if (x > hi) x = hi;
  }
}

void valid_pairs_in_order(std::span<const double> factor, std::span<const double> label,
                          std::span<const std::uint32_t> factor_order, std::vector<double>& sorted_factor,
                          std::vector<double>& labels) {
  sorted_factor.resize(factor_order.size());
  labels.resize(factor_order.size());
  std::size_t n = 0;
  for (const std::uint32_t i : factor_order) {
    // factor_order already omits NaN factors, so only the label is checked.
    if (std::isnan(label[i])) continue;
    sorted_factor[n] = factor[i];
    labels[n++] = label[i];
  }
  sorted_factor.resize(n);
  labels.resize(n);
}

DateIcStats date_ic_stats(std::span<const double> factor, std::span<const double> label,
                          std::span<const std::uint32_t> factor_order) {
  struct Buffers {
    std::vector<double> factor_ranks, label_ranks;
    std::vector<std::uint32_t> label_order;
  };
  thread_local Buffers buffers;
  Buffers& b = buffers;
  const std::size_t n = factor.size();
  DateIcStats out;
  out.ic = pearson_valid_pairs(factor, label);

  b.factor_ranks.assign(n, kNaN);
  b.label_ranks.assign(n, kNaN);
  // The given factor order is reused; only the labels are sorted here.
  tie_ranks(factor, factor_order, b.factor_ranks);
  valid_order(label, b.label_order);
  tie_ranks(label, b.label_order, b.label_ranks);
  // Each side is ranked over its own non-NaN values, so a pair with a NaN label still shifts the
  // factor ranks of the others.
  out.rank_ic = pearson_valid_pairs(b.factor_ranks, b.label_ranks);

  // This includes labels whose factor is NaN.
  out.benchmark = nan_mean(label);

  // With fewer than five pairs, or when no valid pair has a non-zero factor, factor_return stays
  // 0.0.
  if (n >= 5) {
    // A regression through the origin, summed over the valid pairs in their own order.
    double xy = 0.0, xx = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      if (std::isnan(factor[i]) || std::isnan(label[i])) continue;
      xy += label[i] * factor[i];
      xx += factor[i] * factor[i];
    }
    if (xx > 0.0) out.factor_return = xy / xx;
  }
  return out;
}

}  // namespace lirn
