// Per-date IC statistics: Pearson and rank IC, quantile-group mean labels, benchmark and factor return.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/dates.h"

namespace lirn {

// The options of one analysis; only dropna, winsor and groups reach a computation.
struct IcOptions {
  enum class Norm : std::uint8_t { None = 0, Standard = 1, Robust = 2 };

  double ann_factor = 252.0;
  std::uint64_t workers = 0;
  double winsor = 0.0;
  double norm_q = 0.05;
  std::uint64_t groups = 5;
  bool dropna = false;
  bool by_date = true;
  bool cs_zscore = false;
  Norm norm = Norm::None;

  // norm "standard" and "robust" (exactly) select those; every other text is None.
  static IcOptions make(bool dropna, double ann_factor, bool by_date, std::uint64_t workers, double winsor,
                        bool cs_zscore, std::string_view norm, double norm_q, std::uint64_t groups);
};

// The number of quantile groups of the per-date statistics: groups, but at least 2 (0, 1 and 2 give 2).
std::size_t effective_groups(std::uint64_t groups);

// Whether winsor clips the factor: 0 < winsor < 0.5.
bool winsor_clips(double winsor);

// Clips the non-NaN factors to the winsor and 1 - winsor interpolated quantiles of their sorted values.
void winsorise(std::span<double> factor, double winsor);

// The correlations, benchmark and factor return of one date.
struct DateIcStats {
  double ic = 0.0;
  double rank_ic = 0.0;
  double benchmark = 0.0;
  double factor_return = 0.0;
};

// The statistics of one date's pairs (at least two), factor and label in pair order; factor_order holds
// the pairs whose factor is not NaN, ascending by (factor, pair).
DateIcStats date_ic_stats(std::span<const double> factor, std::span<const double> label,
                          std::span<const std::uint32_t> factor_order);

// The pairs of factor_order whose label is not NaN, in that order: their factors (ascending) and labels.
void valid_pairs_in_order(std::span<const double> factor, std::span<const double> label,
                          std::span<const std::uint32_t> factor_order, std::vector<double>& sorted_factor,
                          std::vector<double>& labels);

// Equal-length columns, one entry per date with at least two pairs, dates ascending.
struct IcSeries {
  std::vector<DateTime> dates;
  std::vector<double> ic;
  std::vector<double> rank_ic;
  std::vector<std::uint64_t> cross_section_count;
  std::vector<std::vector<double>> group_returns;  // G columns
  std::vector<double> q_long_short;                // top group minus bottom group
  std::vector<double> benchmark;
  std::vector<double> factor_return;
};

}  // namespace lirn
