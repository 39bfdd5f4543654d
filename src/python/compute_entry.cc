// _compute_arrow: the module's factor computation, from a pyarrow Table to a pyarrow Table or pandas frame.
#include "python/py_ref.h"

#include <optional>
#include <string>
#include <vector>

#include "common/format.h"
#include "python/arguments.h"
#include "python/entry_points.h"
#include "python/panic_net.h"
#include "python/py_warning.h"
#include "python/table_transfer.h"
#include "session/compute_driver.h"
#include "session/panel_extraction.h"

namespace lirn::py {
namespace {

// The order here is the positional order, and kSignature makes the first two, table and factors,
// required.
constexpr const char* kParams[] = {"table", "factors", "factor_names", "fill_na_value", "output"};
constexpr Signature kSignature{"_compute_arrow", kParams, 2};

PyResult<PyObject*> compute_arrow(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Zero-initialised, so an argument that was not given reads as null.
  PyObject* slots[std::size(kParams)] = {};
  if (auto ok = bind_arguments(kSignature, args, nargs, kwnames, slots); !ok) return py_fail(std::move(ok.error()));
  PyObject* table = slots[0];
  auto factors = arg_str_list(slots[1], "factors");
  if (!factors) return py_fail(std::move(factors.error()));
  auto factor_names = arg_optional_str_list(slots[2], "factor_names");
  if (!factor_names) return py_fail(std::move(factor_names.error()));
  auto fill_na_value = arg_optional_f64(slots[3], "fill_na_value");
  if (!fill_na_value) return py_fail(std::move(fill_na_value.error()));
  std::string output = "pyarrow";
  // output keeps "pyarrow" when the argument is not given.
  if (slots[4] != nullptr) {
    auto text = arg_str(slots[4], "output");
    if (!text) return py_fail(std::move(text.error()));
    output = std::move(*text);
  }
  // One output column per factor: a name list of another length would drop or invent columns.
  if (*factor_names && (*factor_names)->size() != factors->size()) {
    return py_fail(PyError::deferred(PyExc_ValueError,
                                     fmt("factor_names has {} names but factors has {} expressions",
                                         (*factor_names)->size(), factors->size())));
  }

  // Every argument is checked before the table is imported, so a bad argument fails without
  // reading any data.
  auto batches = import_input_table(table);
  if (!batches) return py_fail(std::move(batches.error()));

  auto plan = plan_panel(*batches);
  if (!plan) return py_fail(factor_error_to_py(plan.error()));
  // Without factor_names, each expression text is also its output column name; for example,
  // factors ["close/open"] gives a column "close/open".
  const std::vector<std::string>& names = *factor_names ? **factor_names : *factors;
  auto computed = compute_factor_batch(*plan, *factors, names, *fill_na_value);
  if (!computed) return py_fail(factor_error_to_py(computed.error()));
  // Warnings are issued before the table is exported; if issuing them fails, the call fails and no
  // table is returned.
  if (auto warned = warn_runtime(computed->warnings); !warned) return py_fail(std::move(warned.error()));
  return export_table(std::move(computed->batch), output);
}

// self is unused. run_entry turns a thrown exception or an error result into a raised Python
// exception and a null return.
PyObject* compute_arrow_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_entry([&]() { return compute_arrow(args, nargs, kwnames); });
}

}  // namespace

const PyMethodDef compute_arrow_method = method_record("_compute_arrow", compute_arrow_entry, kComputeArrowDoc);

}  // namespace lirn::py
