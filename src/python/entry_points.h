// The Python functions of the module and of its utils submodule: their method records and docstrings.
#pragma once
#include "python/py_ref.h"

namespace lirn::py {

// The C signature of a METH_FASTCALL | METH_KEYWORDS function.
using FastcallKeywords = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// A method record; doc begins with the text signature, "name(sig)\n--\n\n", and carries any further text.
inline PyMethodDef method_record(const char* name, FastcallKeywords function, const char* doc) {
  return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function)), METH_FASTCALL | METH_KEYWORDS,
          doc};
}

inline constexpr char kComputeArrowDoc[] =
    "_compute_arrow(table, factors, factor_names=None, fill_na_value=None, output=\"pyarrow\")\n--\n\n"
    "Compute factor expressions. Input/output are pyarrow.Table objects.\n\n"
    "Python layer prepares the data (IO, validation, timestamp conversion).\n"
    "The native layer runs: FFI import \u2192 concat \u2192 groupby \u2192 compute \u2192 FFI export";

inline constexpr char kAnalyzeIcArrowDoc[] =
    "_analyze_ic_arrow(table, factor, label, dropna=False, ann_factor=252.0, by_date=True, workers=0, "
    "winsor=0.0, cs_zscore=False, norm=\"none\", norm_q=0.05, groups=5, segments=None)\n--\n\n"
    "Analyze IC. Input is a pyarrow.Table, returns structured Python dict.\n\n"
    "Returns {\"atomic\": {...}, \"summaries\": [{...}, ...]} where:\n"
    "- atomic: per-date arrays (dt, ic, rank_ic, etc.)\n"
    "- summaries: list of IcRichSummaryResult dicts (total_summary + user segments)";

inline constexpr char kGetOperatorsDoc[] = "get_operators(category=None)\n--\n\n";
inline constexpr char kTsNormDoc[] = "ts_norm(batch, factor, methods)\n--\n\n";
inline constexpr char kCsSortingWeightsDoc[] =
    "cs_sorting_weights(batch, factor, top_pct, bottom_pct, weighting_method)\n--\n\n";
inline constexpr char kEventDrivenWeightsDoc[] =
    "event_driven_weights(batch, factor, price_column, timeout_bars, stoploss_bp)\n--\n\n";
inline constexpr char kDirectExposureWeightsDoc[] =
    "direct_exposure_weights(batch, factor, normalize_method, leverage, risk_neutral, max_weight, min_weight)\n--\n\n";

// Method records, each defined beside its body (module.cc adds them in the body's order).
extern const PyMethodDef compute_arrow_method;
extern const PyMethodDef analyze_ic_arrow_method;
extern const PyMethodDef get_operators_method;
extern const PyMethodDef ts_norm_method;
extern const PyMethodDef cs_sorting_weights_method;
extern const PyMethodDef event_driven_weights_method;
extern const PyMethodDef direct_exposure_weights_method;

}  // namespace lirn::py
