// The Python dicts of an IC analysis: the per-date "atomic" lists and one summary per period.
#pragma once
#include "python/py_error.h"

#include "analytics/ic_series.h"
#include "analytics/period_summary.h"

namespace lirn::py {

// {"dt": [...], "ic": [...], "rank_ic": [...], "cross_section_count": [...], "benchmark": [...],
//  "qret_g0": [...], ..., "q_long_short": [...]}
PyResult<PyRef> atomic_dict(const IcSeries& series);

// The summary's fields in order, its qaggret entries as "qaggret_g{}" keys.
PyResult<PyRef> summary_dict(const IcRichSummary& summary);

}  // namespace lirn::py
