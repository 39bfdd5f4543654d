/*
 * Tests the resampling layer. resample_bucket_key decides which date-times share a bucket for a
 * Frequency. aggregate_bucket reduces one bucket's values while skipping NaN. resample_series
 * writes each run of equal keys' aggregate at the run's first row and NaN on its other rows. The
 * helpers at and freq keep the case tables short, and every table-driven loop tags a failure with
 * the case name or the aggregation's number.
 */
#include "eval/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace lirn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

// The optional from from_civil is dereferenced unchecked, so only valid civil dates may be passed.
// The time of day becomes seconds since midnight: at(2024, 1, 2, 9, 15) passes 9*3600 + 15*60 =
// 33300.
DateTime at(int y, unsigned m, unsigned d, unsigned hh = 0, unsigned mm = 0, unsigned ss = 0) {
  return *DateTime::from_civil(Date{year{y}, month{m}, day{d}}, hh * 3600 + mm * 60 + ss);
}

// The anchor defaults to none. In the week cases below, an unanchored week runs Monday through
// Sunday: 2024-01-01 (a Monday) joins 2024-01-07, and 2024-01-08 starts the next week.
Frequency freq(std::uint32_t step, TimeUnit unit, std::optional<Weekday> anchor = std::nullopt) {
  return Frequency{step, unit, anchor};
}

// Pairs of date-times and whether they fall into the same bucket.
struct BucketCase {
  const char* name;
  Frequency frequency;
  DateTime a;
  DateTime b;
  bool same;
};

// The 3M cases put December 2023 and February 2024 together but split February from March, so 3M
// buckets here are not the calendar quarters that the Quarter cases show. A step of 4294967295
// hours keeps 1971 and 2262 together but splits 1969 from 1971, because the bucket is floored on
// the epoch.
TEST(ResampleBucketKey, CalendarBoundaries) {
  const std::vector<BucketCase> cases = {
      {"2D splits the first two days", freq(2, TimeUnit::Day), at(1970, 1, 1), at(1970, 1, 2), false},
      {"2D joins the second and third", freq(2, TimeUnit::Day), at(1970, 1, 2), at(1970, 1, 3), true},
      {"0D is 1D", freq(0, TimeUnit::Day), at(2024, 3, 1, 0), at(2024, 3, 1, 23, 59, 59), true},
      {"0D splits days", freq(0, TimeUnit::Day), at(2024, 3, 1), at(2024, 3, 2), false},
      {"day ignores anchor", freq(1, TimeUnit::Day, Weekday::Friday), at(2024, 3, 1), at(2024, 3, 1, 12), true},
      {"week Monday..Sunday", freq(1, TimeUnit::Week), at(2024, 1, 1), at(2024, 1, 7, 23), true},
      {"week splits Sunday|Monday", freq(1, TimeUnit::Week), at(2024, 1, 7), at(2024, 1, 8), false},
      {"W-SUN splits Saturday|Sunday", freq(1, TimeUnit::Week, Weekday::Sunday), at(2024, 1, 6), at(2024, 1, 7),
       false},
      {"W-SUN joins Sunday and Monday", freq(1, TimeUnit::Week, Weekday::Sunday), at(2024, 1, 7), at(2024, 1, 8),
       true},
      {"W-FRI joins Friday..Thursday", freq(1, TimeUnit::Week, Weekday::Friday), at(2024, 1, 5), at(2024, 1, 11),
       true},
      {"3M joins December and February", freq(3, TimeUnit::Month), at(2023, 12, 1), at(2024, 2, 29), true},
      {"3M splits February|March", freq(3, TimeUnit::Month), at(2024, 2, 29), at(2024, 3, 1), false},
      {"quarter joins January..March", freq(1, TimeUnit::Quarter), at(2024, 1, 1), at(2024, 3, 31), true},
      {"quarter splits March|April", freq(1, TimeUnit::Quarter), at(2024, 3, 31), at(2024, 4, 1), false},
      {"year", freq(1, TimeUnit::Year), at(2024, 1, 1), at(2024, 12, 31, 23), true},
      {"2Y pairs even and odd years", freq(2, TimeUnit::Year), at(2024, 6, 1), at(2025, 6, 1), true},
      {"15min splits 09:14:59|09:15", freq(15, TimeUnit::Minute), at(2024, 1, 2, 9, 14, 59),
       at(2024, 1, 2, 9, 15, 0), false},
      {"15min joins 09:15..09:29:59", freq(15, TimeUnit::Minute), at(2024, 1, 2, 9, 15), at(2024, 1, 2, 9, 29, 59),
       true},
      {"hour", freq(1, TimeUnit::Hour), at(2024, 1, 2, 9, 0), at(2024, 1, 2, 9, 59, 59), true},
      // Floor division: the minute before the epoch is its own bucket, not the epoch's.
      {"minute before 1970", freq(1, TimeUnit::Minute), at(1969, 12, 31, 23, 59, 30), at(1970, 1, 1, 0, 0, 10),
       false},
      {"hour before 1970", freq(1, TimeUnit::Hour), at(1969, 12, 31, 23, 30), at(1970, 1, 1, 0, 30), false},
      {"largest step", freq(4294967295u, TimeUnit::Hour), at(1971, 1, 1), at(2262, 1, 1), true},
      {"largest step across 1970", freq(4294967295u, TimeUnit::Hour), at(1969, 1, 1), at(1971, 1, 1), false},
  };
  for (const auto& c : cases) {
    // Only equality of two keys is checked, so the key values themselves may change as long as the
    // grouping holds.
    EXPECT_EQ(resample_bucket_key(c.frequency, c.a) == resample_bucket_key(c.frequency, c.b), c.same) << c.name;
  }
}

struct AggCase {
  ResampleAgg agg;
  std::vector<double> values;
  double expected;  // NaN: expect NaN
};

TEST(AggregateBucket, EveryAggregation) {
  // The valid values are 2, 4, 1 and 8. Sum 15, count 4 and mean 3.75 follow directly. The median
  // of sorted 1, 2, 4, 8 is (2+4)/2 = 3. The variance divides by n-1: squared deviations 3.0625 +
  // 0.0625 + 7.5625 + 18.0625 = 28.75, and 28.75/3 ≈ 9.5833.
  const std::vector<double> v = {2, kNaN, 4, 1, 8};
  const std::vector<AggCase> cases = {
      {ResampleAgg::Sum, v, 15},      {ResampleAgg::Mean, v, 3.75},  {ResampleAgg::Min, v, 1},
      {ResampleAgg::Max, v, 8},       {ResampleAgg::First, v, 2},    {ResampleAgg::Last, v, 8},
      {ResampleAgg::Count, v, 4},     {ResampleAgg::Var, v, 9.583333333333334},
      {ResampleAgg::Std, v, std::sqrt(9.583333333333334)},
      {ResampleAgg::Median, v, 3},    {ResampleAgg::Prod, v, 64},
      {ResampleAgg::Median, {3, 1, 2, 10}, 2.5},
      {ResampleAgg::First, {kNaN, 5, 6}, 5},
      {ResampleAgg::Last, {5, 6, kNaN}, 6},
      // One valid value: no spread, but the median is the value.
      {ResampleAgg::Var, {kNaN, 7}, kNaN},
      {ResampleAgg::Std, {7}, kNaN},
      {ResampleAgg::Median, {7, kNaN}, 7},
  };
  for (const auto& c : cases) {
    const double got = aggregate_bucket(c.values, c.agg);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << static_cast<int>(c.agg);
    } else {
      EXPECT_DOUBLE_EQ(got, c.expected) << static_cast<int>(c.agg);
    }
  }
  // A group without valid values is NaN for every aggregation, count included.
  for (int a = 0; a <= static_cast<int>(ResampleAgg::Prod); ++a) {
    EXPECT_TRUE(std::isnan(aggregate_bucket(std::vector<double>{kNaN, kNaN}, static_cast<ResampleAgg>(a)))) << a;
    EXPECT_TRUE(std::isnan(aggregate_bucket({}, static_cast<ResampleAgg>(a)))) << a;
  }
}

// An expected NaN matches any NaN. Every other value must be exactly equal. A size mismatch ends
// this helper before any row is read.
void expect_series(const std::vector<double>& got, const std::vector<double>& expected, const char* name) {
  ASSERT_EQ(got.size(), expected.size()) << name;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(expected[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << name << " row " << i;
    } else {
      EXPECT_EQ(got[i], expected[i]) << name << " row " << i;
    }
  }
}

TEST(ResampleSeries, RunsOfEqualKeys) {
  // Keys A, A, B, A: three runs, written at rows 0, 2 and 3.
  const std::vector<DateTime> dates = {at(2024, 1, 1), at(2024, 1, 2), at(2024, 2, 1), at(2024, 1, 3)};
  const std::vector<double> x = {1, 2, 10, 100};
  // The keys are January, January, February, January. Rows 0 and 1 sum to 3 at row 0. February's
  // 10 stands alone. The later January row is a new run, not merged with the first: equal keys
  // join only when adjacent.
  expect_series(resample_series(x, dates, freq(1, TimeUnit::Month), ResampleAgg::Sum), {3, kNaN, 10, 100},
                "unsorted runs");
  // Daily rows of one month: the month's sum at its first row.
  std::vector<DateTime> days;
  std::vector<double> ones;
  for (unsigned d = 1; d <= 31; ++d) {
    days.push_back(at(2024, 1, d));
    ones.push_back(d);
  }
  days.push_back(at(2024, 2, 1));
  ones.push_back(5);
  std::vector<double> expected(32, kNaN);
  // The values 1 through 31 sum to 31*32/2 = 496, written at the month's first row. February's
  // single row keeps its 5.
  expected[0] = 31 * 32 / 2;
  expected[31] = 5;
  expect_series(resample_series(ones, days, freq(1, TimeUnit::Month), ResampleAgg::Sum), expected, "month sum");
  // A series shorter than the dates leaves the missing rows NaN; a longer one is cut at the dates.
  expect_series(resample_series(std::vector<double>{1, 2}, dates, freq(1, TimeUnit::Year), ResampleAgg::Count),
                {2, kNaN, kNaN, kNaN}, "short series");
  // Only the first four of the six values are read, so Last of the single 2024 run is 4.
  expect_series(resample_series(std::vector<double>{1, 2, 3, 4, 5, 6}, dates, freq(1, TimeUnit::Year),
                                ResampleAgg::Last),
                {4, kNaN, kNaN, kNaN}, "long series");
  expect_series(resample_series(std::vector<double>{}, {}, freq(1, TimeUnit::Day), ResampleAgg::Sum), {}, "empty");
}

}  // namespace
}  // namespace lirn
