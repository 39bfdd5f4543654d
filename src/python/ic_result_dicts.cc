/*
 * Builds the Python dicts of an IC analysis from an IcSeries and from an IcRichSummary, one key
 * per field, with group entries numbered from zero. Keys are set in a fixed sequence, so every
 * call gives the same key order. A dict that cannot be created goes to fault, while a failure to
 * set an entry comes back as a PyResult error.
 */
#include "python/ic_result_dicts.h"

#include <string>
#include <vector>

#include "common/dates.h"
#include "common/fault.h"
#include "common/format.h"
#include "python/py_dict.h"

namespace lirn::py {
namespace {

// A failure to allocate the dict itself goes to fault rather than to a PyResult error.
PyRef new_dict() {
  PyRef dict(PyDict_New());
  if (!dict) fault("failed to create a Python dict");
  return dict;
}

}  // namespace

PyResult<PyRef> atomic_dict(const IcSeries& series) {
  PyRef dict = new_dict();
  std::vector<std::string> dates;
  dates.reserve(series.dates.size());
  // format_ymd gives one string for each entry of series.dates, in the same order.
  for (DateTime d : series.dates) dates.push_back(format_ymd(d));
  PyObject* d = dict.get();
  // The list from py_list_of_str is a temporary; the dict keeps its own reference to it.
  if (auto ok = dict_set_object(d, "dt", py_list_of_str(dates).get()); !ok) return py_fail(std::move(ok.error()));
  if (auto ok = dict_set_f64_list(d, "ic", series.ic); !ok) return py_fail(std::move(ok.error()));
  if (auto ok = dict_set_f64_list(d, "rank_ic", series.rank_ic); !ok) return py_fail(std::move(ok.error()));
  if (auto ok = dict_set_u64_list(d, "cross_section_count", series.cross_section_count); !ok)
    return py_fail(std::move(ok.error()));
  if (auto ok = dict_set_f64_list(d, "benchmark", series.benchmark); !ok) return py_fail(std::move(ok.error()));
  // There is one key per group, in index order; for example, five groups give qret_g0 to qret_g4.
  for (std::size_t g = 0; g < series.group_returns.size(); ++g) {
    if (auto ok = dict_set_f64_list(d, fmt("qret_g{}", g), series.group_returns[g]); !ok)
      return py_fail(std::move(ok.error()));
  }
  if (auto ok = dict_set_f64_list(d, "q_long_short", series.q_long_short); !ok) return py_fail(std::move(ok.error()));
  return dict;
}

PyResult<PyRef> summary_dict(const IcRichSummary& summary) {
  PyRef dict = new_dict();
  PyObject* d = dict.get();
  if (auto ok = dict_set_str(d, "segment", summary.segment); !ok) return py_fail(std::move(ok.error()));
  if (auto ok = dict_set_str(d, "start_date", summary.start_date); !ok) return py_fail(std::move(ok.error()));
  if (auto ok = dict_set_str(d, "end_date", summary.end_date); !ok) return py_fail(std::move(ok.error()));
  if (auto ok = dict_set_u64(d, "observation_count", summary.observation_count); !ok)
    return py_fail(std::move(ok.error()));
  if (auto ok = dict_set_u64(d, "cross_section_count", summary.cross_section_count); !ok)
    return py_fail(std::move(ok.error()));
  // kMeasureNames[i] names measures[i], so the two arrays are read in step across all kMeasures
  // entries.
  for (std::size_t i = 0; i < IcRichSummary::kMeasures; ++i) {
    if (auto ok = dict_set_f64(d, IcRichSummary::kMeasureNames[i], summary.measures[i]); !ok)
      return py_fail(std::move(ok.error()));
  }
  for (std::size_t g = 0; g < summary.qaggret.size(); ++g) {
    if (auto ok = dict_set_f64(d, fmt("qaggret_g{}", g), summary.qaggret[g]); !ok) return py_fail(std::move(ok.error()));
  }
  return dict;
}

}  // namespace lirn::py
