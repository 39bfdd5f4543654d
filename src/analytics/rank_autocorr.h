// Factor rank autocorrelation between consecutive dates, and the monotonicity of labels over quantiles.
#pragma once
#include <cstddef>
#include <span>
#include <vector>

#include "analytics/period.h"
#include "analytics/summary_inputs.h"

namespace lirn {

// The Spearman correlation of the factor between entries i and i + 1 of [lo, hi) over the instruments
// present on both, for each consecutive pair with a defined value, in pair order (worker pool).
std::vector<double> rank_autocorr_pairs(const FactorsByDate& factors, std::size_t lo, std::size_t hi);

// The mean of the period's rank_autocorr_pairs; NaN when none is defined.
double factor_rank_autocorr(const FactorsByDate& factors, const Period& period);

// For each count N of `groups`: the Spearman correlation between the group index and the period's
// summed mean labels of N quantile groups of the factor (dates with at least two pairs); 0.0 when no
// group mean was summed. Per-date means on the worker pool, summed in date order.
std::vector<double> monotonicities(const PairsByDate& pairs, std::span<const std::size_t> groups,
                                   const Period& period);

}  // namespace lirn
