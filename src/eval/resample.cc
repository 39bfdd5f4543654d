/*
 * Resamples a series by calendar buckets. Each date-time gets an integer bucket key, each run of
 * consecutive rows with equal keys is aggregated with NaN values dropped, and the aggregate goes
 * at the run's first row. resample_series calls the key and aggregate functions and reuses one
 * scratch vector across runs for the median.
 */
#include "eval/resample.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/floor_division.h"

namespace lirn {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

std::int64_t resample_bucket_key(const Frequency& frequency, DateTime t) {
  // The step scales the bucket width: Minute with step 15 gives key floor_div(1000, 900) = 1 for
  // 1000 seconds.
  const std::int64_t w = frequency.effective_step();
  switch (frequency.unit) {
    case TimeUnit::Minute:
      return floor_div(t.seconds_since_epoch(), 60 * w);
    case TimeUnit::Hour:
      return floor_div(t.seconds_since_epoch(), 3600 * w);
    case TimeUnit::Day:
      return floor_div(t.day_number(), w);
    case TimeUnit::Week: {
      const std::int64_t anchor = frequency.anchor ? static_cast<std::int64_t>(*frequency.anchor) : 0;
      // With anchor 0 and step 1, day numbers 1 to 7 give key 0 and day 8 gives key 1; the anchor
      // shifts where a week starts.
      return floor_div(t.day_number() - 1 - anchor, 7 * w);
    }
    case TimeUnit::Month:
    case TimeUnit::Quarter:
    case TimeUnit::Year: {
      const Date date = t.date();
      const std::int64_t year = static_cast<int>(date.year());
      const std::int64_t month = static_cast<unsigned>(date.month());
      // Months are counted across years, so the keys of consecutive months differ by one; (month -
      // 1) / 3 maps months 1 to 3 onto 0 and 4 to 6 onto 1.
      if (frequency.unit == TimeUnit::Month) return floor_div(year * 12 + month, w);
      if (frequency.unit == TimeUnit::Quarter) return floor_div(year * 4 + (month - 1) / 3, w);
      return floor_div(year, w);
    }
  }
  // Reached only for a unit outside the cases above.
  return 0;
}

double aggregate_bucket(std::span<const double> values, ResampleAgg agg, std::vector<double>& scratch) {
  std::size_t n = 0;
  // Starting at -0.0 keeps a sum of only -0.0 values at -0.0; starting at 0.0 would turn it into
  // +0.0.
  double sum = -0.0;
  double product = 1.0;
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  double first = kNaN;
  double last = kNaN;
  for (double v : values) {
    if (std::isnan(v)) continue;
    if (n == 0) first = v;
    last = v;
    ++n;
    sum += v;
    product *= v;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // An empty or all-NaN group gives NaN here, before Count is reached.
  if (n == 0) return kNaN;
  const double count = static_cast<double>(n);
  switch (agg) {
    case ResampleAgg::Sum:
      return sum;
    case ResampleAgg::Mean:
      return sum / count;
    case ResampleAgg::Min:
      return lo;
    case ResampleAgg::Max:
      return hi;
    case ResampleAgg::First:
      return first;
    case ResampleAgg::Last:
      return last;
    case ResampleAgg::Count:
      return count;
    case ResampleAgg::Var:
    case ResampleAgg::Std: {
      // Sample variance with an n - 1 divisor, computed in a second pass over the deviations from
      // the mean.
      if (n == 1) return kNaN;
      const double mean = sum / count;
      double squares = -0.0;
      for (double v : values) {
        if (std::isnan(v)) continue;
        const double d = v - mean;
        squares += d * d;
      }
      const double var = squares / (count - 1.0);
      return agg == ResampleAgg::Var ? var : std::sqrt(var);
    }
    case ResampleAgg::Median: {
      scratch.clear();
      for (double v : values)
        if (!std::isnan(v)) scratch.push_back(v);
      std::sort(scratch.begin(), scratch.end());
      const std::size_t mid = n / 2;
      // With sorted values {1, 2, 3, 9}, mid is 2 and the median is (2 + 3) / 2 = 2.5.
      return n % 2 == 1 ? scratch[mid] : (scratch[mid - 1] + scratch[mid]) * 0.5;
    }
    case ResampleAgg::Prod:
      return product;
  }
  return kNaN;
}

double aggregate_bucket(std::span<const double> values, ResampleAgg agg) {
  // Allocates a fresh scratch vector on each call.
  std::vector<double> scratch;
  return aggregate_bucket(values, agg, scratch);
}

std::vector<double> resample_series(std::span<const double> series, std::span<const DateTime> dates,
                                    const Frequency& frequency, ResampleAgg agg) {
  const std::size_t m = dates.size();
  std::vector<double> out(m, kNaN);
  if (m == 0) return out;
  const std::size_t k = std::min(series.size(), m);  // rows at or beyond k read NaN: nothing to aggregate
  std::vector<std::int64_t> keys(k);
  for (std::size_t i = 0; i < k; ++i) keys[i] = resample_bucket_key(frequency, dates[i]);
  std::vector<double> scratch;
  std::size_t start = 0;
  // i reaches k so the last run is flushed. With keys {5, 5, 6}, out[0] aggregates rows 0 and 1,
  // out[2] holds row 2, and out[1] stays NaN.
  for (std::size_t i = 1; i <= k; ++i) {
    if (i == k || keys[i] != keys[start]) {
      out[start] = aggregate_bucket(series.subspan(start, i - start), agg, scratch);
      start = i;
    }
  }
  return out;
}

}  // namespace lirn
