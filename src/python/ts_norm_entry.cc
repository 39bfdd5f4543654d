// utils.ts_norm: method items parsed from Python dictionaries, the batch checks, the engine run with the
// interpreter lock released, and the (Array, timings) result.
#include "python/utils_bridge.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "common/format.h"
#include "python/arguments.h"
#include "python/batch_import.h"
#include "python/entry_points.h"
#include "python/panic_net.h"
#include "utils/ts_norm/engine.h"
#include "utils/ts_norm/method.h"

namespace lirn::py {
namespace {

// The binding layer's downcast refusal, e.g. "'list' object cannot be converted to 'PyDict'".
std::unexpected<PyError> downcast_error(PyObject* value, const char* target) {
  return py_type_error(fmt("'{}' object cannot be converted to '{}'", Py_TYPE(value)->tp_name, target));
}

// dict[key] as a borrowed reference, null when absent; a failing lookup is the interpreter's error.
PyResult<PyObject*> dict_item(PyObject* dict, const char* key) {
  PyRef name = make_str(key);
  // The returned reference is borrowed from the dict; a null result with no error set means the
  // key is absent.
  PyObject* value = PyDict_GetItemWithError(dict, name.get());
  if (value == nullptr && PyErr_Occurred()) return py_fetch();
  return value;
}

// A real parameter: absent -> nullopt; a float as it is; anything else through float(); the
// interpreter's exception when that conversion fails.
PyResult<std::optional<double>> params_f64(PyObject* params, const char* key) {
  auto item = dict_item(params, key);
  if (!item) return py_fail(std::move(item.error()));
  if (*item == nullptr) return std::optional<double>();
  // An exact float skips the conversion call; subclasses and other numbers go through float(),
  // which may run Python code.
  if (PyFloat_CheckExact(*item)) return std::optional<double>(PyFloat_AS_DOUBLE(*item));
  const double v = PyFloat_AsDouble(*item);
  // -1.0 is also a valid value, so only a pending exception marks a failure.
  if (v == -1.0 && PyErr_Occurred()) return py_fetch();
  return std::optional<double>(v);
}

// A count parameter: absent -> nullopt; else the index conversion, then 0 .. 2^64 - 1 (the
// interpreter's TypeError or OverflowError otherwise).
PyResult<std::optional<std::uint64_t>> params_usize(PyObject* params, const char* key) {
  auto item = dict_item(params, key);
  if (!item) return py_fail(std::move(item.error()));
  if (*item == nullptr) return std::optional<std::uint64_t>();
  // Accepts ints and objects with __index__, and refuses floats and strings with TypeError, so 2.0
  // is not taken as a count.
  PyRef index(PyNumber_Index(*item));
  if (!index) return py_fetch();
  const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  // Negative ints raise OverflowError here; the all-ones return value is ambiguous, so the pending
  // exception decides whether it is a failure.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return py_fetch();
  return std::optional<std::uint64_t>(v);
}

PyResult<TsNormMethod> parse_ts_norm_method(PyObject* item) {
  // A dict subclass passes; any other item is a TypeError naming its type.
  if (!PyDict_Check(item)) return downcast_error(item, "PyDict");
  auto name = dict_item(item, "method");
  if (!name) return py_fail(std::move(name.error()));
  if (*name == nullptr)
    return py_fail(PyError::deferred(PyExc_ValueError, "each methods item must provide a 'method' key"));
  // Only str is accepted as a method name, and str subclasses pass too.
  if (!PyUnicode_Check(*name)) return downcast_error(*name, "PyString");
  Py_ssize_t size = 0;
  // The UTF-8 buffer belongs to the str object, which the dict keeps alive while the name is
  // parsed.
  const char* text = PyUnicode_AsUTF8AndSize(*name, &size);
  if (text == nullptr) return py_fetch();
  auto params = dict_item(item, "params");
  if (!params) return py_fail(std::move(params.error()));
  PyRef empty;
  PyObject* dict = *params;
  // Missing params become an empty dict, so every parameter reads as absent and keeps the value
  // from_name gave.
  if (dict == nullptr) {
    empty = PyRef(PyDict_New());
    if (!empty) return py_fetch();
    dict = empty.get();
  } else if (!PyDict_Check(dict)) {
    return downcast_error(dict, "PyDict");
  }
  // The name is resolved only after params has passed its type check, so a non-dict params is
  // reported before an unknown method name.
  auto method = TsNormMethod::from_name(std::string_view(text, static_cast<std::size_t>(size)));
  if (!method) return py_fail(utils_error_to_value_error(method.error()));
  // Only the keys that the method kind declares are read; any other key in params is ignored
  // without an error.
  for (const TsNormParam& param : ts_norm_params(method->kind)) {
    if (param.is_count()) {
      auto v = params_usize(dict, param.name);
      if (!v) return py_fail(std::move(v.error()));
      if (*v) set_count(*method, param, **v);
    } else {
      auto v = params_f64(dict, param.name);
      if (!v) return py_fail(std::move(v.error()));
      if (*v) set_real(*method, param, **v);
    }
  }
  return *method;
}

PyResult<SymbolIndex> checked_symbol_index(const SymbolColumn& symbol, std::span<const std::int64_t> dt) {
  // The sort check on dt and symbol runs before the symbol index is built, and both failures
  // become ValueError.
  if (auto sorted = check_sorted_dt_symbol_of(symbol, dt); !sorted)
    return py_fail(utils_error_to_value_error(sorted.error()));
  auto index = symbol_index_of(symbol);
  if (!index) return py_fail(utils_error_to_value_error(index.error()));
  return std::move(*index);
}

// (Array, [(name, seconds), ...])
PyResult<PyObject*> ts_norm_result_to_py(TsNormResult result) {
  const auto seconds = timings_to_seconds(result.timings);
  // The list gets its length up front, and each slot is then filled once; PyList_SET_ITEM takes
  // over the pair's reference.
  PyRef timings(PyList_New(static_cast<Py_ssize_t>(seconds.size())));
  if (!timings) return py_fetch();
  for (std::size_t j = 0; j < seconds.size(); ++j) {
    // "s#" passes the timing name with its length, so a name holding a NUL is kept whole; the
    // seconds become a Python float.
    PyRef pair(Py_BuildValue("(s#d)", seconds[j].first.data(), static_cast<Py_ssize_t>(seconds[j].first.size()),
                             seconds[j].second));
    if (!pair) return py_fetch();
    PyList_SET_ITEM(timings.get(), static_cast<Py_ssize_t>(j), pair.release());
  }
  auto array = export_f64_array(std::move(result.composite));
  if (!array) return py_fail(std::move(array.error()));
  // Owning the array here means an early return drops it; PyTuple_Pack adds its own references, so
  // both locals release theirs at scope end.
  PyRef owned_array(*array);
  PyObject* out = PyTuple_Pack(2, owned_array.get(), timings.get());
  if (out == nullptr) return py_fetch();
  return out;
}

PyResult<PyObject*> ts_norm(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kParams[] = {"batch", "factor", "methods"};
  PyObject* slots[3] = {};
  if (auto ok = bind_arguments({"ts_norm", kParams, 3}, args, nargs, kwnames, slots); !ok) {
    return py_fail(std::move(ok.error()));
  }
  auto factor = arg_str(slots[1], "factor");
  if (!factor) return py_fail(std::move(factor.error()));
  PyObject* items = slots[2];
  // Checked before the batch is imported, so a bad methods argument fails without touching Arrow;
  // list subclasses pass.
  if (!PyList_Check(items)) {
    return py_type_error(fmt("argument 'methods': '{}' object cannot be converted to 'PyList'",
                             Py_TYPE(items)->tp_name));
  }
  auto batch = import_record_batch(slots[0]);
  if (!batch) return py_fail(std::move(batch.error()));
  std::vector<TsNormMethod> methods;
  // The list may change size while items are parsed: read its length afresh each time.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items); ++i) {
    // An owned reference keeps the item alive even if float() or __index__ code run by the parsing
    // shrinks the list.
    PyRef item = PyRef::borrow(PyList_GET_ITEM(items, i));
    auto method = parse_ts_norm_method(item.get());
    if (!method) return py_fail(std::move(method.error()));
    methods.push_back(*method);
  }
  // Column lookup failures become ValueError with the check's fixed text.
  auto columns = ts_norm_columns(*batch, *factor);
  if (!columns) return py_fail(column_error_to_value_error(columns.error()));
  auto index = checked_symbol_index(columns->symbol, columns->dt);
  if (!index) return py_fail(std::move(index.error()));
  // The lambda captures index, columns and methods by reference; none of them are Python objects,
  // so the lock can be released.
  auto result = without_interpreter_lock([&] { return run_ts_norm(*index, columns->factor, methods); });
  if (!result) return py_fail(utils_error_to_value_error(result.error()));
  // The engine's failure is mapped only after the lock is taken again, because building the error
  // touches Python.
  return ts_norm_result_to_py(std::move(*result));
}

PyObject* ts_norm_trampoline(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_entry([&] { return ts_norm(args, nargs, kwnames); });
}

}  // namespace

// The record ties the Python name ts_norm to the trampoline and to its docstring.
const PyMethodDef ts_norm_method = method_record("ts_norm", ts_norm_trampoline, kTsNormDoc);

}  // namespace lirn::py
