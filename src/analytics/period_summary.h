// Period summaries of an IC analysis: means, information ratios, annualised return, volatility, Sharpe
// ratios, drawdowns, sums, rank autocorrelation and monotonicity over the dates of one period.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analytics/ic_math.h"
#include "analytics/ic_series.h"
#include "analytics/period.h"
#include "analytics/summary_inputs.h"

namespace lirn {

// Column functions over the non-NaN values of a column (nan_mean: ic_math.h).
double nan_std(std::span<const double> values);  // sample standard deviation (k - 1)
double nan_sum(std::span<const double> values);
// The largest fall of the curve 1 + running sum below its running peak (at least 1), relative to the peak.
double max_drawdown(std::span<const double> values);

struct IcRichSummary {
  // The measures between cross_section_count and qaggret, in the order of the summary dict.
  static constexpr std::size_t kMeasures = 21;
  // The leading measures that aggregate the period's IcSeries dates (the rest read the summary inputs).
  static constexpr std::size_t kSeriesMeasures = 17;
  static constexpr std::array<const char*, kMeasures> kMeasureNames = {
      "ic_mean",
      "rank_ic_mean",
      "ic_ir",
      "rank_ic_ir",
      "factor_annual_return",
      "factor_sharpe",
      "factor_annual_volatility",
      "factor_downside_volatility",
      "factor_max_drawdown",
      "long_max_drawdown",
      "long_short_max_drawdown",
      "long_annual_return",
      "long_sharpe",
      "benchmark_aggregate_return",
      "factor_aggregate_return",
      "long_short_aggregate_return",
      "excess_aggregate_return",
      "factor_rank_autocorr",
      "monotonicity_5",
      "monotonicity_8",
      "monotonicity_10",
  };

  std::string segment;
  std::string start_date;  // "%Y-%m-%d" of the first date, "" for an empty period
  std::string end_date;
  std::uint64_t observation_count = 0;
  std::uint64_t cross_section_count = 0;
  std::array<double, kMeasures> measures{};
  std::vector<double> qaggret;  // per group column; `groups` NaN entries for an empty period

  double measure(std::string_view name) const;
};

// The summary of the IcSeries dates inside the period; `groups` is the option as given (it picks the
// long group: column groups - 1, none for 0).
IcRichSummary summarise_period(const IcSeries& series, const SummaryInputs& inputs, double ann_factor,
                               std::uint64_t groups, std::string segment, const Period& period);

}  // namespace lirn
