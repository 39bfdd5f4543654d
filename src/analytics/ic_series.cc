#include "analytics/ic_series.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analytics/ic_math.h"
#include "common/thread_pool.h"

namespace lirn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Dates per claimed chunk of the statistics pass.
constexpr std::size_t kDateGrain = 8;

// Clips the non-NaN factors to the winsor quantiles of their sorted values.
void winsorise(std::span<double> factor, double winsor) {
  if (!(winsor > 0.0 && winsor < 0.5)) return;
  std::vector<double> sorted;
  sorted.reserve(factor.size());
  for (double x : factor)
    if (!std::isnan(x)) sorted.push_back(x);
  if (sorted.empty()) return;
  std::sort(sorted.begin(), sorted.end());
  const double lo = interpolated_quantile(sorted, winsor);
  const double hi = interpolated_quantile(sorted, 1.0 - winsor);
  for (double& x : factor) {
    if (std::isnan(x)) continue;
    if (lo > x) x = lo;
    else if (x > hi) x = hi;
  }
}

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

std::optional<DateIcStats> ic_stats_per_date(DateTime date, std::span<const double> factor,
                                             std::span<const double> label, double winsor, std::size_t groups) {
  const std::size_t n = factor.size();
  if (n < 2) return std::nullopt;
  std::vector<double> f(factor.begin(), factor.end());
  winsorise(f, winsor);

  DateIcStats s;
  s.date = date;
  s.cross_section_count = n;
  s.ic = pearson_valid_pairs(f, label);
  thread_local ValueOrder order;
  sort_valid(f, order);
  {
    std::vector<double> rf(n), rl(n);
    average_tie_ranks_from(order, rf);
    average_tie_ranks_into(label, rl);
    s.rank_ic = pearson_valid_pairs(rf, rl);
  }
  s.group_returns.assign(groups, kNaN);
  pair_group_means(order, label, s.group_returns);

  s.benchmark = nan_mean(label);

  s.factor_return = 0.0;
  if (n >= 5) {
    // A regression through the origin, summed over the valid pairs in their own order.
    double xy = 0.0, xx = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      if (std::isnan(f[i]) || std::isnan(label[i])) continue;
      xy += label[i] * f[i];
      xx += f[i] * f[i];
    }
    if (xx > 0.0) s.factor_return = xy / xx;
  }
  return s;
}

IcSeries compute_ic_series(const PairsByDate& pairs, double winsor, std::uint64_t groups) {
  const std::size_t g_count = effective_groups(groups);
  std::vector<std::size_t> dates;  // entries of `pairs` with at least two pairs
  for (std::size_t i = 0; i < pairs.size(); ++i)
    if (pairs.count(i) >= 2) dates.push_back(i);

  const std::size_t n = dates.size();
  IcSeries out;
  out.dates.resize(n);
  out.ic.resize(n);
  out.rank_ic.resize(n);
  out.cross_section_count.resize(n);
  out.group_returns.assign(g_count, std::vector<double>(n));
  out.q_long_short.resize(n);
  out.benchmark.resize(n);
  out.factor_return.resize(n);
  parallel_for(n, [&](std::size_t j) {
    const std::size_t i = dates[j];
    const DateIcStats s = *ic_stats_per_date(pairs.dates[i], pairs.factors(i), pairs.labels(i), winsor, g_count);
    out.dates[j] = s.date;
    out.ic[j] = s.ic;
    out.rank_ic[j] = s.rank_ic;
    out.cross_section_count[j] = s.cross_section_count;
    for (std::size_t g = 0; g < g_count; ++g) out.group_returns[g][j] = s.group_returns[g];
    out.q_long_short[j] = s.group_returns[g_count - 1] - s.group_returns[0];
    out.benchmark[j] = s.benchmark;
    out.factor_return[j] = s.factor_return;
  }, kDateGrain);
  return out;
}

Result<IcSeries> compute_ic_series(std::span<const SymbolValues> records, std::string_view factor,
                                   std::string_view label, const IcOptions& options) {
  auto inputs = collect_summary_inputs(records, factor, label, options.dropna);
  if (!inputs) return fail(std::move(inputs.error()));
  return compute_ic_series(inputs->pairs_by_date, options.winsor, options.groups);
}

}  // namespace lirn
