/*
 * Runs a per-date kernel over a dt-sorted column. It checks the lengths and the row limit and
 * finds the date ranges. Each worker task then gets one date's input slice and the matching slice
 * of one shared result vector.
 */
#include "utils/common/per_date.h"

#include "common/fault.h"
#include "utils/common/date_ranges.h"
#include "utils/common/parallel.h"
#include "utils/common/row_limit.h"

namespace lirn {

UtilsResult<std::vector<double>> run_per_date(std::span<const std::int64_t> dt, std::span<const double> values,
                                              const DateKernel& kernel) {
  // Unequal lengths are raised as an internal fault, not returned as a UtilsError.
  if (dt.size() != values.size()) fault("run_per_date: dt and values differ in length");
  if (values.empty()) return std::vector<double>{};
  if (auto ok = check_row_limit(values.size()); !ok) return fail(ok.error());
  auto dates = DateRanges::from_dt(dt);
  if (!dates) return fail(dates.error());
  std::vector<double> out(values.size());
  const std::span<double> out_span(out);
  // Date ranges never overlap, so the tasks write disjoint parts of out without locking.
  parallel_for_each(dates->size(), [&](std::size_t d) {
    const DateRange r = (*dates)[d];
    kernel(values.subspan(r.start, r.end - r.start), out_span.subspan(r.start, r.end - r.start));
  });
  return out;
}

}  // namespace lirn
