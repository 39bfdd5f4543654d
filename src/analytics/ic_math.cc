#include "analytics/ic_math.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "common/saturate.h"

namespace lirn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// frac * hi + (1 - frac) * lo, exactly lo when the two are equal.
double interpolate(double lo, double hi, double frac) {
  if (lo == hi) return lo;
  return frac * hi + (1.0 - frac) * lo;
}

// The interpolated value at fractional position pos of an ascending list.
double value_at(std::span<const double> sorted, double pos) {
  const std::size_t last = sorted.size() - 1;
  const std::size_t lo = std::min(sat_usize(std::floor(pos)), last);
  const std::size_t hi = std::min(sat_usize(std::ceil(pos)), last);
  if (lo == hi) return sorted[lo];
  return interpolate(sorted[lo], sorted[hi], pos - static_cast<double>(lo));
}

}  // namespace

double nan_mean(std::span<const double> values) {
  double sum = 0.0;
  std::size_t k = 0;
  for (double v : values) {
    if (std::isnan(v)) continue;
    sum += v;
    ++k;
  }
  return k == 0 ? kNaN : sum / static_cast<double>(k);
}

double pearson_valid_pairs(std::span<const double> x, std::span<const double> y) {
  const std::size_t n = std::min(x.size(), y.size());
  std::size_t k = 0;
  double sx = 0.0, sy = 0.0;
  bool x_varies = false, y_varies = false;  // a constant side has no correlation, whatever the rounding
  double x0 = 0.0, y0 = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isnan(x[i]) || std::isnan(y[i])) continue;
    if (k == 0) {
      x0 = x[i];
      y0 = y[i];
    }
    x_varies |= x[i] != x0;
    y_varies |= y[i] != y0;
    ++k;
    sx += x[i];
    sy += y[i];
  }
  if (k < 2 || !x_varies || !y_varies) return kNaN;
  const double mx = sx / static_cast<double>(k);
  const double my = sy / static_cast<double>(k);
  double vx = 0.0, vy = 0.0, cxy = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isnan(x[i]) || std::isnan(y[i])) continue;
    const double dx = x[i] - mx;
    const double dy = y[i] - my;
    vx += dx * dx;
    vy += dy * dy;
    cxy += dx * dy;
  }
  const double d = vx * vy;
  if (d == 0.0) return kNaN;
  return cxy / std::sqrt(d);
}

void sort_valid(std::span<const double> values, ValueOrder& order) {
  order.clear();
  for (std::size_t i = 0; i < values.size(); ++i)
    if (!std::isnan(values[i])) order.emplace_back(values[i], i);
  std::sort(order.begin(), order.end());
}

void average_tie_ranks_from(const ValueOrder& order, std::span<double> ranks) {
  std::fill(ranks.begin(), ranks.end(), kNaN);
  for (std::size_t s = 0; s < order.size();) {
    std::size_t e = s + 1;
    while (e < order.size() && order[e].first == order[s].first) ++e;
    const double rank = static_cast<double>(s + e - 1) / 2.0;
    for (std::size_t j = s; j < e; ++j) ranks[order[j].second] = rank;
    s = e;
  }
}

void average_tie_ranks_into(std::span<const double> values, std::span<double> ranks) {
  thread_local ValueOrder order;
  sort_valid(values, order);
  average_tie_ranks_from(order, ranks);
}

std::vector<double> average_tie_ranks(std::span<const double> values) {
  std::vector<double> ranks(values.size());
  average_tie_ranks_into(values, ranks);
  return ranks;
}

double interpolated_quantile(std::span<const double> sorted, double p) {
  if (sorted.empty()) return kNaN;
  return value_at(sorted, p * static_cast<double>(sorted.size() - 1));
}

std::vector<double> quantile_group_edges(std::span<const double> sorted, std::size_t groups) {
  std::vector<double> edges(groups + 1, kNaN);
  if (sorted.empty()) return edges;
  const double span = static_cast<double>(sorted.size() - 1);
  const double g = static_cast<double>(groups);
  for (std::size_t i = 0; i <= groups; ++i) edges[i] = value_at(sorted, (static_cast<double>(i) * span) / g);
  return edges;
}

std::size_t assign_quantile_group(double x, std::span<const double> edges) {
  const std::size_t e = edges.size();
  if (e <= 2) return 0;
  if (x <= edges[1]) return 0;
  for (std::size_t k = 1; k + 1 < e; ++k) {
    if (edges[k] < x && x <= edges[k + 1]) return k;
  }
  return e - 2;
}

void quantile_group_means(std::span<const double> sorted_factor, std::span<const double> labels,
                          std::span<double> means) {
  const std::size_t groups = means.size();
  std::fill(means.begin(), means.end(), kNaN);
  if (sorted_factor.empty() || groups == 0) return;
  const std::vector<double> edges = quantile_group_edges(sorted_factor, groups);
  thread_local std::vector<double> sums;
  thread_local std::vector<std::size_t> counts;
  sums.assign(groups, 0.0);
  counts.assign(groups, 0);
  const bool ascending = std::is_sorted(edges.begin(), edges.end());
  for (std::size_t i = 0; i < sorted_factor.size(); ++i) {
    const double x = sorted_factor[i];
    std::size_t k;
    if (ascending && groups >= 2) {
      // The first edge from e[1] on that x does not exceed bounds its group from above.
      const auto it = std::lower_bound(edges.begin() + 1, edges.end(), x);
      k = std::min(static_cast<std::size_t>(it - edges.begin()), groups) - 1;
    } else {
      k = assign_quantile_group(x, edges);
    }
    sums[k] += labels[i];
    ++counts[k];
  }
  for (std::size_t k = 0; k < groups; ++k) {
    if (counts[k] != 0) means[k] = sums[k] / static_cast<double>(counts[k]);
  }
}

void pair_group_means(const ValueOrder& factor_order, std::span<const double> label, std::span<double> means) {
  thread_local std::vector<double> vf, vl;
  vf.clear();
  vl.clear();
  for (const auto& [f, i] : factor_order) {
    if (std::isnan(label[i])) continue;
    vf.push_back(f);
    vl.push_back(label[i]);
  }
  quantile_group_means(vf, vl, means);
}

}  // namespace lirn
