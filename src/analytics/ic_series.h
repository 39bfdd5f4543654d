// Per-date IC statistics: Pearson and rank IC, quantile-group mean labels, benchmark and factor return.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/compute_result.h"
#include "analytics/summary_inputs.h"
#include "common/dates.h"
#include "common/error.h"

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

struct DateIcStats {
  DateTime date;
  std::vector<double> group_returns;  // G mean labels, group 0 (lowest factors) first
  double ic = 0.0;
  double rank_ic = 0.0;
  std::uint64_t cross_section_count = 0;
  double benchmark = 0.0;
  double factor_return = 0.0;
};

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

// The statistics of one date's pairs (factor, label); nothing below two pairs. The factor is clipped to
// its winsor and 1 - winsor quantiles when 0 < winsor < 0.5.
std::optional<DateIcStats> ic_stats_per_date(DateTime date, std::span<const double> factor,
                                             std::span<const double> label, double winsor, std::size_t groups);

// The statistics of every date with at least two pairs, computed on the worker pool.
IcSeries compute_ic_series(const PairsByDate& pairs, double winsor, std::uint64_t groups);
Result<IcSeries> compute_ic_series(std::span<const SymbolValues> records, std::string_view factor,
                                   std::string_view label, const IcOptions& options);

}  // namespace lirn
