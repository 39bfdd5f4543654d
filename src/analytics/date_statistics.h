// The per-date pass of an IC analysis: every row's factor and label paired by date-time, and each date's
// IC statistics, monotonicity group means and rank autocorrelation computed from one sort of its factors
// and one of its labels.
#pragma once
#include <span>

#include "analytics/ic_series.h"
#include "analytics/row_records.h"
#include "analytics/summary_inputs.h"
#include "session/date_groups.h"

namespace lirn {

struct IcAnalysis {
  IcSeries series;
  SummaryInputs inputs;
};

// Pairs (factor[r], label[r]) of the global rows r of each date, in row order (with dropna, a row whose
// factor or label is NaN gives no pair); a date with at least two pairs enters the series. A row whose
// factor is not NaN enters the rank autocorrelation whatever its label and dropna. Dates run on the
// worker pool in chunks of consecutive dates; no result depends on the number of threads.
IcAnalysis analyse_dates(const DateGroups& dates, const RowRecords& records, std::span<const double> factor,
                         std::span<const double> label, const IcOptions& options);

}  // namespace lirn
