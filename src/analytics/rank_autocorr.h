// Factor rank autocorrelation between consecutive dates, and the monotonicity of labels over quantiles.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "analytics/period.h"
#include "analytics/summary_inputs.h"

namespace lirn {

// One date's rows with a non-NaN factor, in row order (records ascending): their records and factors,
// the factors' ascending order and their 0-based average tie ranks.
struct FactorEntries {
  std::vector<std::uint32_t> record;
  std::vector<double> factor;
  std::vector<std::uint32_t> order;  // positions ascending by (factor, position)
  std::vector<double> rank;

  void clear();
  // Sorts the factors and ranks them.
  void rank_factors();
};

// The Spearman correlation of the factors that two dates' records share: the records are merged in
// ascending order (rows of a repeated record pair off in order) and each side is ranked among the
// shared entries. NaN below two shared entries or when either side is constant.
double rank_correlation(const FactorEntries& a, const FactorEntries& b);

// The mean of the rank correlations between consecutive factor dates both inside the period, summed
// in date order; NaN when none is defined.
double factor_rank_autocorr(const SummaryInputs& inputs, const Period& period);

// For each count N of kMonotonicityGroups: the Spearman correlation between the group index and the
// period's summed mean labels of N quantile groups (series dates inside the period, in date order);
// 0.0 when no group mean was summed.
std::vector<double> monotonicities(std::span<const DateTime> series_dates, const SummaryInputs& inputs,
                                   const Period& period);

}  // namespace lirn
