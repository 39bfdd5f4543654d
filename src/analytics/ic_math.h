// Numeric routines of the IC statistics: correlation, tie ranks, interpolated quantiles and quantile groups.
#pragma once
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace lirn {

// The mean of the non-NaN values; NaN when there is none.
double nan_mean(std::span<const double> values);

// Pearson correlation over the positions (up to the shorter length) where both x and y are non-NaN,
// from sums centred on the means; NaN below two such positions or when either side has no spread.
double pearson_valid_pairs(std::span<const double> x, std::span<const double> y);

// The non-NaN values with their positions, ascending by value.
using ValueOrder = std::vector<std::pair<double, std::size_t>>;
void sort_valid(std::span<const double> values, ValueOrder& order);

// 0-based ranks of the non-NaN values, equal values sharing the mean of their positions; NaN stays NaN.
std::vector<double> average_tie_ranks(std::span<const double> values);
void average_tie_ranks_into(std::span<const double> values, std::span<double> ranks);
// The same from the values' order (sort_valid); ranks holds one entry per value.
void average_tie_ranks_from(const ValueOrder& order, std::span<double> ranks);

// The linearly interpolated p-quantile of an ascending, non-empty list; a point between two equal
// values is that value exactly.
double interpolated_quantile(std::span<const double> sorted, double p);

// The groups + 1 edges of the quantile groups of a non-empty ascending list: edge i sits at the
// interpolated position i * (m - 1) / groups; edge 0 is the smallest value, the last edge the largest.
std::vector<double> quantile_group_edges(std::span<const double> sorted, std::size_t groups);

// The group of x: the interval (e[k], e[k + 1]] holding it, group 0 closed below, the last group for a
// value above every edge; a single edge puts everything in group 0.
std::size_t assign_quantile_group(double x, std::span<const double> edges);

// The mean label of each of the `groups` quantile groups of valid (factor, label) pairs given in
// ascending factor order (NaN for an empty group, every group NaN when there is no pair).
void quantile_group_means(std::span<const double> sorted_factor, std::span<const double> labels,
                          std::span<double> means);

// The same over the pairs of the factor's order (sort_valid) whose label is not NaN.
void pair_group_means(const ValueOrder& factor_order, std::span<const double> label, std::span<double> means);

}  // namespace lirn
