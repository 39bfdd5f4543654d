// _analyze_ic_arrow: the module's IC analysis, from a pyarrow Table to a dict of per-date lists and summaries.
#include "python/py_ref.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analytics/ic_analysis.h"
#include "analytics/period.h"
#include "analytics/period_summary.h"
#include "common/dates.h"
#include "common/format.h"
#include "python/arguments.h"
#include "python/entry_points.h"
#include "python/ic_result_dicts.h"
#include "python/panic_net.h"
#include "python/py_dict.h"
#include "python/py_warning.h"
#include "python/table_transfer.h"
#include "session/panel_extraction.h"

namespace lirn::py {
namespace {

constexpr const char* kParams[] = {"table", "factor", "label", "dropna", "ann_factor", "by_date", "workers",
                                   "winsor", "cs_zscore", "norm", "norm_q", "groups", "segments"};
constexpr Signature kSignature{"_analyze_ic_arrow", kParams, 3};

// The most quantile groups an analysis accepts: each group is a column of every date and a key of every
// summary, so a huge count would only exhaust memory.
constexpr std::uint64_t kMaxGroups = 1000;

struct Arguments {
  PyObject* table = nullptr;
  std::string factor, label, norm = "none";
  bool dropna = false, by_date = true, cs_zscore = false;
  double ann_factor = 252.0, winsor = 0.0, norm_q = 0.05;
  std::uint64_t workers = 0, groups = 5;
  PyObject* segments = nullptr;  // borrowed dict, or null
};

// Converts slots[i] into out when it was given; the first failure stops.
template <class T, class Convert>
PyResult<void> convert(PyObject* slot, const char* name, T& out, Convert&& conversion) {
  if (slot == nullptr) return {};
  auto value = conversion(slot, name);
  if (!value) return py_fail(std::move(value.error()));
  out = std::move(*value);
  return {};
}

PyResult<Arguments> convert_arguments(PyObject* const* slots) {
  Arguments a;
  a.table = slots[0];
  PyResult<void> ok;
  if (ok = convert(slots[1], "factor", a.factor, arg_str); !ok) return py_fail(std::move(ok.error()));
  if (ok = convert(slots[2], "label", a.label, arg_str); !ok) return py_fail(std::move(ok.error()));
  if (ok = convert(slots[3], "dropna", a.dropna, arg_bool); !ok) return py_fail(std::move(ok.error()));
  if (ok = convert(slots[4], "ann_factor", a.ann_factor, arg_f64); !ok) return py_fail(std::move(ok.error()));
  if (ok = convert(slots[5], "by_date", a.by_date, arg_bool); !ok) return py_fail(std::move(ok.error()));
  if (ok = convert(slots[6], "workers", a.workers, arg_u64); !ok) return py_fail(std::move(ok.error()));
  if (ok = convert(slots[7], "winsor", a.winsor, arg_f64); !ok) return py_fail(std::move(ok.error()));
  if (ok = convert(slots[8], "cs_zscore", a.cs_zscore, arg_bool); !ok) return py_fail(std::move(ok.error()));
  if (ok = convert(slots[9], "norm", a.norm, arg_str); !ok) return py_fail(std::move(ok.error()));
  if (ok = convert(slots[10], "norm_q", a.norm_q, arg_f64); !ok) return py_fail(std::move(ok.error()));
  if (ok = convert(slots[11], "groups", a.groups, arg_u64); !ok) return py_fail(std::move(ok.error()));
  if (ok = convert(slots[12], "segments", a.segments, arg_optional_dict); !ok) return py_fail(std::move(ok.error()));
  if (a.groups > kMaxGroups)
    return py_fail(PyError::deferred(PyExc_ValueError, fmt("groups must be at most {}, got {}", kMaxGroups, a.groups)));
  return a;
}

std::unexpected<PyError> cannot_convert(PyObject* value, const char* target) {
  return py_type_error(fmt("'{}' object cannot be converted to '{}'", Py_TYPE(value)->tp_name, target));
}

PyResult<std::string> text_of(PyObject* value) {
  if (!PyUnicode_Check(value)) return cannot_convert(value, "str");
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(value, &n);
  if (p == nullptr) return py_fetch();
  return std::string(p, static_cast<std::size_t>(n));
}

// The bounds of one segments entry: None items are absent, str items their text.
PyResult<std::vector<std::optional<std::string>>> extract_segment_bounds(PyObject* value) {
  if (PyUnicode_Check(value)) return py_type_error("a 'str' cannot be extracted as a list");
  if (!PySequence_Check(value)) return cannot_convert(value, "Sequence");
  PyRef iterator(PyObject_GetIter(value));
  if (!iterator) return py_fetch();
  std::vector<std::optional<std::string>> bounds;
  while (PyRef item{PyIter_Next(iterator.get())}) {
    if (item.get() == Py_None) {
      bounds.emplace_back();
      continue;
    }
    auto text = text_of(item.get());
    if (!text) return py_fail(std::move(text.error()));
    bounds.emplace_back(std::move(*text));
  }
  if (PyErr_Occurred()) return py_fetch();
  return bounds;
}

// One side of a segment: "%Y-%m-%d" as midnight, else "%Y-%m-%d %H:%M:%S"; anything else leaves the side
// open. A date-time out of the range that the data's dates can hold lies before or after all of them.
struct SegmentBound {
  std::optional<DateTime> at;
  int beyond = 0;  // -1: before every date-time, 1: after every one
};

SegmentBound parse_segment_bound(std::string_view text) {
  std::optional<CivilTime> civil;
  if (const auto date = parse_date_ymd(text)) civil = CivilTime{*date, 0};
  else civil = parse_civil_ymd_hms(text);
  if (!civil) return {};
  if (const auto at = DateTime::from_civil(civil->date, civil->seconds_of_day)) return {*at};
  return {std::nullopt, civil->date.year() < std::chrono::year(1970) ? -1 : 1};
}

SegmentBound bound_at(const std::vector<std::optional<std::string>>& bounds, std::size_t i) {
  if (i >= bounds.size() || !bounds[i]) return {};
  return parse_segment_bound(*bounds[i]);
}

// A start after every date-time, or an end before every one, holds nothing; the other way round the side
// is open.
Period period_of(const std::vector<std::optional<std::string>>& bounds) {
  const SegmentBound start = bound_at(bounds, 0), end = bound_at(bounds, 1);
  return Period{start.at, end.at, start.beyond > 0 || end.beyond < 0};
}

// Imports and plans the table, evaluates the factor and the label and computes the per-date statistics;
// the evaluated columns are let go before the result is built.
PyResult<IcAnalysis> evaluate_and_analyse(const Arguments& a) {
  auto batches = import_input_table(a.table);
  if (!batches) return py_fail(std::move(batches.error()));
  auto plan = plan_panel(*batches);
  if (!plan) return py_fail(factor_error_to_py(plan.error()));
  auto computed = compute_factor_and_label(*plan, to_field_expression(a.factor), to_field_expression(a.label));
  if (!computed) return py_fail(factor_error_to_py(computed.error()));
  if (auto warned = warn_runtime(computed->warnings); !warned) return py_fail(std::move(warned.error()));
  const IcOptions options = IcOptions::make(a.dropna, a.ann_factor, a.by_date, a.workers, a.winsor, a.cs_zscore,
                                            a.norm, a.norm_q, a.groups);
  auto analysis = analyse_ic(*computed, options);
  if (!analysis) return py_fail(factor_error_to_py(analysis.error()));
  return std::move(*analysis);
}

PyResult<PyObject*> analyze_ic(const Arguments& a) {
  auto analysis = evaluate_and_analyse(a);
  if (!analysis) return py_fail(std::move(analysis.error()));

  auto atomic = atomic_dict(analysis->series);
  if (!atomic) return py_fail(std::move(atomic.error()));
  PyRef summaries(PyList_New(0));
  if (!summaries) return py_fetch();
  const auto add_summary = [&](std::string name, const Period& period) -> PyResult<void> {
    auto dict = summary_dict(
        summarise_period(analysis->series, analysis->inputs, a.ann_factor, a.groups, std::move(name), period));
    if (!dict) return py_fail(std::move(dict.error()));
    return list_append(summaries.get(), dict->get());
  };
  if (auto ok = add_summary("total_summary", Period{}); !ok) return py_fail(std::move(ok.error()));
  if (a.segments != nullptr) {
    // A snapshot of the entries, so that code run while converting one cannot disturb the walk.
    PyRef items(PyDict_Items(a.segments));
    if (!items) return py_fetch();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      PyObject* item = PyList_GET_ITEM(items.get(), i);
      auto name = text_of(PyTuple_GET_ITEM(item, 0));
      if (!name) return py_fail(std::move(name.error()));
      auto bounds = extract_segment_bounds(PyTuple_GET_ITEM(item, 1));
      if (!bounds) return py_fail(std::move(bounds.error()));
      if (auto ok = add_summary(std::move(*name), period_of(*bounds)); !ok)
        return py_fail(std::move(ok.error()));
    }
  }

  PyRef result(PyDict_New());
  if (!result) return py_fetch();
  if (auto ok = dict_set_object(result.get(), "atomic", atomic->get()); !ok) return py_fail(std::move(ok.error()));
  if (auto ok = dict_set_object(result.get(), "summaries", summaries.get()); !ok)
    return py_fail(std::move(ok.error()));
  return result.release();
}

PyResult<PyObject*> analyze_ic_arrow(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* slots[std::size(kParams)] = {};
  if (auto ok = bind_arguments(kSignature, args, nargs, kwnames, slots); !ok) return py_fail(std::move(ok.error()));
  auto arguments = convert_arguments(slots);
  if (!arguments) return py_fail(std::move(arguments.error()));
  return analyze_ic(*arguments);
}

PyObject* analyze_ic_arrow_trampoline(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_entry([&]() { return analyze_ic_arrow(args, nargs, kwnames); });
}

}  // namespace

const PyMethodDef analyze_ic_arrow_method =
    method_record("_analyze_ic_arrow", analyze_ic_arrow_trampoline, kAnalyzeIcArrowDoc);

}  // namespace lirn::py
