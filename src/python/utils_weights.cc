// The utils weight functions: cs_sorting_weights, event_driven_weights and direct_exposure_weights.
#include "python/utils_bridge.h"

#include "python/arguments.h"
#include "python/batch_import.h"
#include "python/entry_points.h"
#include "python/panic_net.h"
#include "utils/cs_sorting.h"
#include "utils/direct_exposure.h"
#include "utils/event_driven.h"

namespace lirn::py {
namespace {

// Unwraps a PyResult into a local, or returns its error from the enclosing body.
#define LIRN_TRY(var, expr)                                  \
  auto var = (expr);                                         \
  if (!var) return py_fail(std::move(var.error()))

// Arguments are bound by position or keyword into five slots in kParams order; each slot is then
// converted by its own helper.
PyResult<PyObject*> cs_sorting_weights(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kParams[] = {"batch", "factor", "top_pct", "bottom_pct", "weighting_method"};
  PyObject* slots[5] = {};
  if (auto ok = bind_arguments({"cs_sorting_weights", kParams, 5}, args, nargs, kwnames, slots); !ok) {
    return py_fail(std::move(ok.error()));
  }
  // The scalar arguments are converted before the batch is imported, so a wrongly typed argument
  // is reported before any Arrow error.
  LIRN_TRY(factor, arg_str(slots[1], "factor"));
  LIRN_TRY(top_pct, arg_f64(slots[2], "top_pct"));
  LIRN_TRY(bottom_pct, arg_f64(slots[3], "bottom_pct"));
  LIRN_TRY(weighting, arg_str(slots[4], "weighting_method"));
  // The batch comes from slot 0 but is read last, after every scalar argument has passed.
  LIRN_TRY(batch, import_record_batch(slots[0]));
  // Only dt and the named factor column are taken; a missing or mistyped column is a ValueError
  // with the column check's text.
  auto columns = dt_factor_columns(*batch, *factor);
  if (!columns) return py_fail(column_error_to_value_error(columns.error()));
  // The weighting method name is parsed after the columns, so a missing column is reported before
  // an unknown method name.
  auto method = parse_weighting_method(*weighting);
  if (!method) return py_fail(utils_error_to_value_error(method.error()));
  // The percentages go to the engine as given; this layer checks no range on them.
  const CsSortingParams params{*top_pct, *bottom_pct, *method};
  // The engine runs without the interpreter lock on dt and factor data owned by the batch; its
  // result or error is converted after the lock is taken again.
  return weights_to_py(
      without_interpreter_lock([&] { return run_cs_sorting(columns->dt, columns->factor, params); }));
}

PyResult<PyObject*> event_driven_weights(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kParams[] = {"batch", "factor", "price_column", "timeout_bars", "stoploss_bp"};
  PyObject* slots[5] = {};
  if (auto ok = bind_arguments({"event_driven_weights", kParams, 5}, args, nargs, kwnames, slots); !ok) {
    return py_fail(std::move(ok.error()));
  }
  LIRN_TRY(factor, arg_str(slots[1], "factor"));
  LIRN_TRY(price_column, arg_str(slots[2], "price_column"));
  // timeout_bars goes through the unsigned 64-bit conversion, while stoploss_bp is a real number.
  LIRN_TRY(timeout_bars, arg_u64(slots[3], "timeout_bars"));
  LIRN_TRY(stoploss_bp, arg_f64(slots[4], "stoploss_bp"));
  LIRN_TRY(batch, import_record_batch(slots[0]));
  // Takes the symbol, the factor and the named price column; a missing column is a ValueError.
  auto columns = event_columns(*batch, *factor, *price_column);
  if (!columns) return py_fail(column_error_to_value_error(columns.error()));
  // Indexes the symbol column directly, without the sorted-order check that ts_norm makes before
  // symbol_index_of.
  auto index = symbol_index_of(columns->symbol);
  if (!index) return py_fail(utils_error_to_value_error(index.error()));
  const EventDrivenParams params{*timeout_bars, *stoploss_bp};
  return weights_to_py(without_interpreter_lock(
      [&] { return run_event_driven(*index, columns->factor, columns->price, params); }));
}

PyResult<PyObject*> direct_exposure_weights(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Seven slots in this order; positional arguments must follow it, while keywords can come in any
  // order.
  static constexpr const char* kParams[] = {"batch",        "factor",     "normalize_method", "leverage",
                                            "risk_neutral", "max_weight", "min_weight"};
  PyObject* slots[7] = {};
  if (auto ok = bind_arguments({"direct_exposure_weights", kParams, 7}, args, nargs, kwnames, slots); !ok) {
    return py_fail(std::move(ok.error()));
  }
  LIRN_TRY(factor, arg_str(slots[1], "factor"));
  LIRN_TRY(normalize, arg_str(slots[2], "normalize_method"));
  LIRN_TRY(leverage, arg_f64(slots[3], "leverage"));
  // risk_neutral is the only boolean argument among these entry points, converted by arg_bool.
  LIRN_TRY(risk_neutral, arg_bool(slots[4], "risk_neutral"));
  LIRN_TRY(max_weight, arg_f64(slots[5], "max_weight"));
  LIRN_TRY(min_weight, arg_f64(slots[6], "min_weight"));
  LIRN_TRY(batch, import_record_batch(slots[0]));
  auto columns = dt_factor_columns(*batch, *factor);
  if (!columns) return py_fail(column_error_to_value_error(columns.error()));
  auto method = parse_normalize_method(*normalize);
  if (!method) return py_fail(utils_error_to_value_error(method.error()));
  // The field order differs from the argument order: leverage, max_weight, min_weight, then the
  // parsed method and risk_neutral.
  const DirectExposureParams params{*leverage, *max_weight, *min_weight, *method, *risk_neutral};
  return weights_to_py(
      without_interpreter_lock([&] { return run_direct_exposure(columns->dt, columns->factor, params); }));
}

#undef LIRN_TRY

// Each trampoline ignores the module argument and passes the vectorcall arguments to its body
// through run_entry.
PyObject* cs_sorting_weights_trampoline(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_entry([&] { return cs_sorting_weights(args, nargs, kwnames); });
}

PyObject* event_driven_weights_trampoline(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_entry([&] { return event_driven_weights(args, nargs, kwnames); });
}

PyObject* direct_exposure_weights_trampoline(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                             PyObject* kwnames) {
  return run_entry([&] { return direct_exposure_weights(args, nargs, kwnames); });
}

}  // namespace

// The three records bind each Python name to its trampoline and its docstring.
const PyMethodDef cs_sorting_weights_method =
    method_record("cs_sorting_weights", cs_sorting_weights_trampoline, kCsSortingWeightsDoc);
const PyMethodDef event_driven_weights_method =
    method_record("event_driven_weights", event_driven_weights_trampoline, kEventDrivenWeightsDoc);
const PyMethodDef direct_exposure_weights_method =
    method_record("direct_exposure_weights", direct_exposure_weights_trampoline, kDirectExposureWeightsDoc);

}  // namespace lirn::py
