// The per-date rules of a root cross-section operator over one date's valid values.
#pragma once
#include <cstdint>
#include <span>

namespace lirn {

// Each function rewrites the valid (non-NaN) values of one date, given in ascending row order, in place.

// Average-tie percentile rank: a run of exactly equal values at sorted positions [L, E) becomes
// ((E - L + 1) * 0.5 + L) / n; a single value becomes 1.0.
void cs_rank_in_place(std::span<double> values);

// value * (target / S) with S the sum of absolute values from -0.0; NaN for every value when S is 0.
void cs_scale_in_place(std::span<double> values, double target);

// (value - mean) / sqrt(var) with the sample variance; NaN for every value when fewer than two values
// or when the variance is not above 0.
void cs_zscore_in_place(std::span<double> values);

// Codes 1..5 (mean, std, skew, kurtosis, median): every value becomes the statistic of them all.
void cs_statistic_in_place(std::uint8_t code, std::span<double> values);

}  // namespace lirn

#include <cmath>
#include <cstddef>
#include <vector>

namespace lirn {

// Gathers the non-NaN values of data at position(0) .. position(count - 1), in that order, lets rule
// rewrite them (a span of at least one value), and writes them back; NaN positions stay as they are.
template <class Position, class Rule>
void rewrite_valid(std::span<double> data, std::size_t count, Position&& position, Rule&& rule) {
  thread_local std::vector<double> values;
  thread_local std::vector<std::size_t> where;
  values.clear();
  where.clear();
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t p = position(k);
    const double v = data[p];
    if (std::isnan(v)) continue;
    values.push_back(v);
    where.push_back(p);
  }
  if (values.empty()) return;
  rule(std::span<double>(values));
  for (std::size_t k = 0; k < where.size(); ++k) data[where[k]] = values[k];
}

}  // namespace lirn
