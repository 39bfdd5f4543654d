/*
 * Defines fourteen rolling statistics of one series. Most go through series_window_op, given a
 * kernel and a numeric template argument (5 or 20). Small adapters fix each kernel's extra
 * parameter: max or min, sum or mean, and the 0.5 quantile for the median. TSCount is the rolling
 * sum of its condition series. TSVar, TSQuantile and TSPercentile read their own arguments,
 * because their positions or defaults vary. compat_rolling_records exposes the constant table.
 */
#include "ext/compat_rolling.h"

#include <cmath>

#include "common/format.h"
#include "common/saturate.h"
#include "ext/conventions.h"
#include "kernels/rolling.h"
#include "kernels/rolling_median_deviation.h"
#include "kernels/rolling_population_moments.h"

namespace lirn {

namespace {

// These adapters give each kernel the two-parameter shape series_window_op takes by binding the
// kernel's selector: true/false picks max or min and mean or sum, and 0.5 makes the median.
std::vector<double> max_of(std::span<const double> x, std::int32_t w) { return rolling_max_min(x, w, true); }
std::vector<double> min_of(std::span<const double> x, std::int32_t w) { return rolling_max_min(x, w, false); }
std::vector<double> sum_of(std::span<const double> x, std::int32_t w) { return rolling_sum_mean(x, w, false); }
std::vector<double> mean_of(std::span<const double> x, std::int32_t w) { return rolling_sum_mean(x, w, true); }
std::vector<double> median_of(std::span<const double> x, std::int32_t w) { return rolling_quantile(x, w, 0.5); }
std::vector<double> rank_of(std::span<const double> x, std::int32_t w) { return rolling_rank(x, w); }

// Square root of the sample variance; a negative variance counts as 0.
std::vector<double> std_of(std::span<const double> x, std::int32_t w) {
  // A ddof of 1 gives the sample variance.
  std::vector<double> out = rolling_var_ddof(x, w, 1);
  for (double& v : out) {
    // NaN rows stay NaN. A negative variance becomes 0 instead of the NaN std::sqrt would give.
    if (!std::isnan(v)) v = v < 0.0 ? 0.0 : std::sqrt(v);
  }
  return out;
}

// ddof at position 2 (default 1); an unreadable ddof falls back to 1 as well.
Result<Value> ts_var(const OperatorContext&, OperatorArgs args) {
  const Series x = args.series(0);
  // The window sits at position 1 and defaults to 20.
  const auto window = args.window_or(1, 20);
  if (!window) return fail(window.error());
  std::int32_t ddof = 1;
  if (args.has(2)) {
    // A failed read is ignored, so ddof stays 1. A readable value is converted with sat_i32.
    if (const auto read = args.scalar(2)) ddof = sat_i32(*read);
  }
  return number_result(rolling_var_ddof(x.values(), *window, ddof));
}

Status check_fraction(const char* op, double q) {
  // Both ends are inclusive. NaN fails both comparisons and is rejected.
  if (q >= 0.0 && q <= 1.0) return {};
  return fail(FactorError::argument(op, fmt("q must be in [0, 1], got {}", q)));
}

// Position 1 is q when below 1 (window at position 2, default 5), else the window (q at position 2,
// default 0.5).
Result<Value> ts_quantile(const OperatorContext&, OperatorArgs args) {
  const Series x = args.series(0);
  const auto first = args.scalar(1);
  if (!first) return fail(first.error());
  double q;
  std::int32_t window;
  // TSQuantile(x, 0.9, 30) reads q 0.9 and window 30. TSQuantile(x, 20) reads window 20 and q 0.5,
  // and TSQuantile(x, 20, 0.1) reads window 20 and q 0.1. A negative first argument is read as q
  // and then rejected.
  if (*first < 1.0) {
    q = *first;
    const auto w = args.window_or(2, 5);
    if (!w) return fail(w.error());
    window = *w;
  } else {
    window = sat_i32(*first);
    const auto read = args.scalar_or(2, 0.5);
    if (!read) return fail(read.error());
    q = *read;
  }
  // The check runs after both reads, so argument-reading errors are reported first.
  if (auto ok = check_fraction("TSQuantile", q); !ok) return fail(ok.error());
  return number_result(rolling_quantile(x.values(), window, q));
}

// p at position 1 (a fraction), window at position 2 (default 0, expanding).
Result<Value> ts_percentile(const OperatorContext&, OperatorArgs args) {
  const Series x = args.series(0);
  const auto p = args.scalar(1);
  if (!p) return fail(p.error());
  const auto window = args.window_or(2, 0);
  if (!window) return fail(window.error());
  // p is validated only after the window has been read.
  if (auto ok = check_fraction("TSPercentile", *p); !ok) return fail(ok.error());
  return number_result(rolling_quantile(x.values(), *window, *p));
}

constexpr OperatorRegistration kRecords[] = {
    stateless<series_window_op<max_of, 5>>("TSMax", "ts", "transform", "TSMax($x, window): 滚动最大值"),
    stateless<series_window_op<min_of, 5>>("TSMin", "ts", "transform", "TSMin($x, window): 滚动最小值"),
    stateless<series_window_op<sum_of, 5>>("TSSum", "ts", "transform", "TSSum($x, window): 滚动求和(Kahan 补偿)"),
    stateless<series_window_op<mean_of, 5>>("TSMean", "ts", "overlap", "TSMean($x, window): 滚动均值(Kahan 补偿)"),
    stateless<series_window_op<sum_of, 20>>("TSCount", "ts", "transform", "TSCount($cond, window): 窗口内条件为真的个数"),
    stateless<series_window_op<std_of, 20>>("TSStd", "ts", "volatility", "TSStd($x, window): 滚动标准差(Kahan 补偿)"),
    stateless<ts_var>("TSVar", "ts", "volatility", "TSVar($x, window, ddof): 滚动方差"),
    stateless<series_window_op<rolling_population_skew, 5>>("TSSkew", "ts", "statistic",
                                                    "TSSkew($x, window): 滚动偏度(Kahan 补偿)"),
    stateless<series_window_op<rolling_population_kurt, 5>>("TSKurt", "ts", "statistic",
                                                    "TSKurt($x, window): 滚动峰度(Kahan 补偿)"),
    stateless<series_window_op<rolling_median_deviation, 5>>("TSMad", "ts", "statistic", "TSMad($x, window): 中位数绝对偏差"),
    stateless<series_window_op<median_of, 5>>("TSMedian", "ts", "statistic", "TSMedian($x, window): 滚动中位数"),
    stateless<ts_quantile>("TSQuantile", "ts", "statistic", "TSQuantile($x, window, q): 滚动分位数 q∈[0,1]"),
    stateless<ts_percentile>("TSPercentile", "ts", "statistic", "TSPercentile($x, p, window): p-th 百分位数"),
    stateless<series_window_op<rank_of, 5>>("TSRank", "ts", "statistic", "TSRank($x, window): 滚动归一化排名 [0,1]"),
};

}  // namespace

std::span<const OperatorRegistration> compat_rolling_records() { return kRecords; }

}  // namespace lirn
