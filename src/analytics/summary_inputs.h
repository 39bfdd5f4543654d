// What the period summaries read besides the IcSeries: per-date monotonicity group means and the rank
// autocorrelation of the factor between consecutive dates.
#pragma once
#include <array>
#include <cstddef>
#include <vector>

#include "common/dates.h"

namespace lirn {

// The quantile-group counts of the monotonicity measures, whatever the groups option.
inline constexpr std::array<std::size_t, 3> kMonotonicityGroups = {5, 8, 10};
// The group means of one date for every count, side by side.
inline constexpr std::size_t kMonotonicityWidth = 5 + 8 + 10;

struct SummaryInputs {
  // Per IcSeries date (a date with at least two pairs): the mean labels of its valid pairs in 5, 8 and 10
  // quantile groups of the factor as evaluated (not winsorised), kMonotonicityWidth values per date.
  std::vector<double> monotonicity_means;
  // The dates on which some instrument has a non-NaN factor, ascending, and for each the rank correlation
  // of the factor with the previous such date over the instruments of both (NaN for the first date and
  // where it is undefined).
  std::vector<DateTime> factor_dates;
  std::vector<double> rank_autocorr;
};

}  // namespace lirn
