/*
 * Numeric kernels of the per-date IC statistics. valid_order gives the ascending positions of the
 * non-NaN values, tie_ranks turns such an order into average ranks, and average_tie_ranks chains
 * the two. quantile_group_edges places interpolated edges that assign_quantile_group and
 * quantile_group_means use to split a sorted factor list. valid_order keeps its scratch vectors
 * per thread, so calls from different threads do not share them.
 */
#include "analytics/ic_math.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "common/saturate.h"
#include "kernels/sort_order.h"

namespace lirn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// frac * hi + (1 - frac) * lo, exactly lo when the two are equal.
double interpolate(double lo, double hi, double frac) {
  // Besides keeping equal values exact under rounding, this avoids 0 * inf: with lo = hi = inf and
  // frac = 0 the formula would give NaN.
  if (lo == hi) return lo;
  return frac * hi + (1.0 - frac) * lo;
}

// The interpolated value at fractional position pos of an ascending list.
double value_at(std::span<const double> sorted, double pos) {
  const std::size_t last = sorted.size() - 1;
  // Needs a non-empty list. Clamping keeps a position rounded past the end on the last value; e.g.
  // 4 values at pos 1.5 give lo 1, hi 2 and frac 0.5.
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
    // The first valid pair fixes the reference values that each later pair is compared with.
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

void valid_order(std::span<const double> values, std::vector<std::uint32_t>& order) {
  struct Buffers {
    std::vector<double> valid;
    std::vector<std::uint32_t> position;
  };
  thread_local Buffers buffers;
  Buffers& b = buffers;
  b.valid.resize(values.size());
  b.position.resize(values.size());
  std::size_t n = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (std::isnan(values[i])) continue;
    b.valid[n] = values[i];
    b.position[n++] = static_cast<std::uint32_t>(i);
  }
  // The compacted list is ordered, and its indices are then mapped back to original positions;
  // e.g. {NaN, 2, 1} compacts to {2, 1} at positions {1, 2}, orders to {1, 0} and maps to {2, 1}.
  positions_by_equal_value(std::span<const double>(b.valid.data(), n), order);
  for (std::uint32_t& k : order) k = b.position[k];
}

void tie_ranks(std::span<const double> values, std::span<const std::uint32_t> order, std::span<double> ranks) {
  const std::size_t n = order.size();
  for (std::size_t s = 0; s < n;) {
    const double v = values[order[s]];
    std::size_t e = s + 1;
    while (e < n && values[order[e]] == v) ++e;
    // The mean of the run's places s .. e - 1; e.g. sorted 1, 2, 2, 3 gives the 2s s = 1, e = 3
    // and rank 1.5.
    const double rank = static_cast<double>(s + e - 1) / 2.0;
    for (std::size_t j = s; j < e; ++j) ranks[order[j]] = rank;
    s = e;
  }
}

std::vector<double> average_tie_ranks(std::span<const double> values) {
  // Prefilled with NaN because tie_ranks writes only the positions in the order, which are the
  // non-NaN ones.
  std::vector<double> ranks(values.size(), kNaN);
  std::vector<std::uint32_t> order;
  valid_order(values, order);
  tie_ranks(values, order, ranks);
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
  // Multiplying before dividing makes i = groups land exactly on position m - 1; e.g. 11 values
  // and 5 groups put the edges at positions 0, 2, 4, 6, 8, 10.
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
  // A value that no interval holds, such as one above the last edge or a NaN x, lands in the last
  // group.
  return e - 2;
}

void quantile_group_means(std::span<const double> sorted_factor, std::span<const double> labels,
                          std::span<double> means) {
  const std::size_t groups = means.size();
  std::fill(means.begin(), means.end(), kNaN);
  const std::size_t m = sorted_factor.size();
  if (m == 0 || groups == 0) return;
  const std::vector<double> edges = quantile_group_edges(sorted_factor, groups);
  // An edge between -inf and inf is NaN, and rounding may put an edge a little past its neighbour: then
  // each value is placed by the group rule itself.
  const bool ascending =
      std::adjacent_find(edges.begin(), edges.end(), [](double a, double b) { return !(a <= b); }) == edges.end();
  // The fallback places each pair through assign_quantile_group, so with out-of-order or NaN edges
  // a group need not be one consecutive run.
  if (!ascending) {
    std::vector<double> sums(groups, 0.0);
    std::vector<std::size_t> counts(groups, 0);
    for (std::size_t i = 0; i < m; ++i) {
      const std::size_t k = assign_quantile_group(sorted_factor[i], edges);
      sums[k] += labels[i];
      ++counts[k];
    }
    for (std::size_t k = 0; k < groups; ++k) {
      if (counts[k] != 0) means[k] = sums[k] / static_cast<double>(counts[k]);
    }
    return;
  }
  // Between ascending edges, ascending factors fill the groups one run after another: a value stays in
  // group k while it does not exceed e[k + 1]; the last group takes the rest.
  std::size_t i = 0;
  // i carries over between groups; once the values run out, the remaining groups keep NaN. E.g.
  // factors 1..5 and 2 groups give edges {1, 3, 5}: group 0 takes 1, 2, 3 and group 1 takes 4, 5.
  for (std::size_t k = 0; k < groups && i < m; ++k) {
    double sum = 0.0;
    std::size_t count = 0;
    const bool last = k + 1 == groups;
    for (; i < m && (last || sorted_factor[i] <= edges[k + 1]); ++i) {
      sum += labels[i];
      ++count;
    }
    if (count != 0) means[k] = sum / static_cast<double>(count);
  }
}

}  // namespace lirn
