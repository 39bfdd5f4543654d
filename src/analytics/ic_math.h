// Numeric routines of the IC statistics: correlation, tie ranks, interpolated quantiles and quantile groups.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lirn {

// The mean of the non-NaN values; NaN when there is none.
double nan_mean(std::span<const double> values);

// Pearson correlation over the positions (up to the shorter length) where both x and y are non-NaN,
// from sums centred on the means; NaN below two such positions or when either side has no spread.
double pearson_valid_pairs(std::span<const double> x, std::span<const double> y);

// The positions of the non-NaN values, ascending by value, equal values (-0.0 equal to 0.0) by position.
void valid_order(std::span<const double> values, std::vector<std::uint32_t>& order);

// 0-based ranks of the values at the positions of `order` (ascending by value), written at those
// positions: a run of equal values at sorted places s .. e - 1 shares (s + e - 1) / 2. Other positions
// are left as they are.
void tie_ranks(std::span<const double> values, std::span<const std::uint32_t> order, std::span<double> ranks);

// 0-based ranks of the non-NaN values, equal values sharing the mean of their places; NaN stays NaN.
std::vector<double> average_tie_ranks(std::span<const double> values);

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
// ascending factor order, labels summed in that order (NaN for an empty group, every group NaN when
// there is no pair).
void quantile_group_means(std::span<const double> sorted_factor, std::span<const double> labels,
                          std::span<double> means);

}  // namespace lirn
