/*
 * Reduces the IcSeries rows whose dates lie in a period to the named measures of IcRichSummary.
 * summarise_period copies those rows out of each column and computes the first kSeriesMeasures
 * from them with NaN-skipping helpers. It takes rank autocorrelation and monotonicity from the
 * summary inputs, then replaces the series measures when the period holds no row. measure reads a
 * value back by its position in kMeasureNames.
 */
#include "analytics/period_summary.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analytics/rank_autocorr.h"
#include "common/fault.h"

namespace lirn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

// m / (sd + 1e-8) * s when m and sd are finite, else 0; 0 for a non-finite result.
double sharpe(double m, double sd, double s) {
  if (!std::isfinite(m) || !std::isfinite(sd)) return 0.0;
  // The 1e-8 keeps a zero spread finite: m = 0.001, sd = 0 and s = sqrt(252) give about 1.59e6.
  return finite_or_zero(m / (1e-8 + sd) * s);
}

double information_ratio(std::span<const double> values) {
  const double sd = nan_std(values);
  // This is also NaN when sd is NaN, since the comparison then fails.
  return sd > 0.0 ? nan_mean(values) / sd : kNaN;
}

// The annualised sample standard deviation of the negative values around their own mean; 0 below two.
double downside_volatility(std::span<const double> values, double s) {
  double sum = 0.0;
  std::size_t k = 0;
  for (double v : values) {
    // NaN values fail this test and are skipped.
    if (v < 0.0) {
      sum += v;
      ++k;
    }
  }
  if (k < 2) return 0.0;
  const double mean = sum / static_cast<double>(k);
  double squares = 0.0;
  for (double v : values) {
    if (v < 0.0) squares += (v - mean) * (v - mean);
  }
  return std::sqrt(squares / static_cast<double>(k - 1)) * s;
}

template <class T>
std::vector<T> pick(const std::vector<T>& column, std::span<const std::size_t> rows) {
  std::vector<T> out;
  out.reserve(rows.size());
  for (std::size_t r : rows) out.push_back(column[r]);
  return out;
}

}  // namespace

double nan_std(std::span<const double> values) {
  const double m = nan_mean(values);
  if (std::isnan(m)) return kNaN;
  double squares = 0.0;
  std::size_t k = 0;
  for (double v : values) {
    if (std::isnan(v)) continue;
    squares += (v - m) * (v - m);
    ++k;
  }
  // A single valid value gives NaN.
  return k < 2 ? kNaN : std::sqrt(squares / static_cast<double>(k - 1));
}

double nan_sum(std::span<const double> values) {
  double sum = 0.0;
  for (double v : values)
    if (!std::isnan(v)) sum += v;
  return sum;
}

double max_drawdown(std::span<const double> values) {
  // The curve starts at 1, so the peak never falls below 1. E.g. 0.1 then -0.2 gives curves 1.1
  // and 0.9, and a drawdown of 0.2 / 1.1, about 0.18.
  double cum = 0.0, peak = 1.0, mdd = 0.0;
  for (double v : values) {
    if (std::isnan(v)) continue;
    cum += v;
    const double curve = cum + 1.0;
    peak = std::max(curve, peak);
    if (peak > 0.0) {
      const double dd = (peak - curve) / peak;
      if (dd > mdd) mdd = dd;
    }
  }
  return mdd;
}

double IcRichSummary::measure(std::string_view name) const {
  for (std::size_t i = 0; i < kMeasures; ++i)
    if (name == kMeasureNames[i]) return measures[i];
  // An unknown name is passed to fault.
  fault("no summary measure named " + std::string(name));
}

IcRichSummary summarise_period(const IcSeries& series, const SummaryInputs& inputs, double ann_factor,
                               std::uint64_t groups, std::string segment, const Period& period) {
  IcRichSummary out;
  out.segment = std::move(segment);
  std::vector<std::size_t> rows;
  // Each date is tested with contains, so rows keep series order.
  for (std::size_t i = 0; i < series.dates.size(); ++i)
    if (period.contains(series.dates[i])) rows.push_back(i);

  const std::vector<double> ic = pick(series.ic, rows);
  const std::vector<double> rank_ic = pick(series.rank_ic, rows);
  const std::vector<double> long_short = pick(series.q_long_short, rows);
  const std::vector<double> benchmark = pick(series.benchmark, rows);
  const std::vector<double> factor_return = pick(series.factor_return, rows);
  std::vector<double> long_group(rows.size(), kNaN);
  // With groups 0, or groups above the number of columns, the long group stays all NaN, which
  // makes its drawdown, annual return and Sharpe 0.
  if (groups >= 1 && groups <= series.group_returns.size()) long_group = pick(series.group_returns[groups - 1], rows);
  std::vector<double> excess(rows.size());
  // A NaN on either side makes that entry NaN, which nan_sum then skips.
  for (std::size_t i = 0; i < rows.size(); ++i) excess[i] = factor_return[i] - benchmark[i];

  const double s = std::sqrt(ann_factor);
  const double m = nan_mean(factor_return);
  const double sd = nan_std(factor_return);
  const double lm = nan_mean(long_group);
  const double lsd = nan_std(long_group);
  const std::vector<double> mono = monotonicities(series.dates, inputs, period);
  auto& v = out.measures;
  v = {
      nan_mean(ic),
      nan_mean(rank_ic),
      information_ratio(ic),
      information_ratio(rank_ic),
      finite_or_zero(ann_factor * m),
      sharpe(m, sd, s),
      finite_or_zero(sd * s),
      downside_volatility(factor_return, s),
      max_drawdown(factor_return),
      max_drawdown(long_group),
      max_drawdown(long_short),
      finite_or_zero(ann_factor * lm),
      sharpe(lm, lsd, s),
      nan_sum(benchmark),
      nan_sum(factor_return),
      nan_sum(long_short),
      nan_sum(excess),
      // Read from the summary inputs, whatever IcSeries dates the period holds.
      factor_rank_autocorr(inputs, period),
      mono[0],
      mono[1],
      mono[2],
  };

  // Only the first kSeriesMeasures entries are replaced; rank autocorrelation and monotonicity
  // keep what the inputs gave.
  if (rows.empty()) {
    // An empty period: the two volatilities are 0, every other measure NaN.
    for (std::size_t i = 0; i < IcRichSummary::kSeriesMeasures; ++i) {
      const std::string_view name = IcRichSummary::kMeasureNames[i];
      v[i] = name == "factor_annual_volatility" || name == "factor_downside_volatility" ? 0.0 : kNaN;
    }
    // This is sized by the option as given, while a non-empty period gets one entry per group
    // column.
    out.qaggret.assign(groups, kNaN);
  } else {
    out.start_date = format_ymd(series.dates[rows.front()]);
    out.end_date = format_ymd(series.dates[rows.back()]);
    out.observation_count = rows.size();
    // Totals the cross-section counts of the period's dates.
    for (std::size_t r : rows) out.cross_section_count += series.cross_section_count[r];
    for (const std::vector<double>& column : series.group_returns) out.qaggret.push_back(nan_sum(pick(column, rows)));
  }
  return out;
}

}  // namespace lirn
