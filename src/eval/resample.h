// Time resampling (TResample): calendar bucket keys, run grouping and the per-bucket aggregations.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "common/dates.h"
#include "data/frequency.h"
#include "expr/node.h"

namespace lirn {

// The calendar bucket of a date-time; rows with equal keys fall into one bucket. 64-bit arithmetic with
// floor division, so date-times before 1970 never share a bucket with later ones.
std::int64_t resample_bucket_key(const Frequency& frequency, DateTime t);

// The aggregate of one group's values: NaN values are dropped first, and a group without valid values
// gives NaN for every aggregation (count included). `scratch` is reused by the median.
double aggregate_bucket(std::span<const double> values, ResampleAgg agg, std::vector<double>& scratch);
double aggregate_bucket(std::span<const double> values, ResampleAgg agg);

// The resampled series, one element per date: NaN except at the first row of every run of consecutive
// rows with equal bucket keys, which holds that run's aggregate. A series shorter than the dates reads
// NaN at the missing rows; elements beyond the dates are ignored.
std::vector<double> resample_series(std::span<const double> series, std::span<const DateTime> dates,
                                    const Frequency& frequency, ResampleAgg agg);

}  // namespace lirn
