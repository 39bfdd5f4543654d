// get_operators(category=None): the operator catalogue as a list of dicts.
#include "python/py_ref.h"

#include <optional>
#include <string>

#include "session/factor_session.h"
#include "python/arguments.h"
#include "python/entry_points.h"
#include "python/panic_net.h"
#include "python/py_dict.h"

namespace lirn::py {
namespace {

// With a category, only entries whose category is exactly equal are kept, so an unknown category
// gives an empty list, not an error.
PyResult<PyObject*> get_operators(std::optional<std::string> category) {
  // A session over no instruments, only for its registry; it is dropped when the call returns.
  const FactorSession session(Panel{}, SessionConfig::default_config());
  PyRef list(PyList_New(0));
  if (!list) return py_fetch();
  for (const OperatorInfo& info : session.registry.infos) {
    if (category && info.category != *category) continue;
    PyRef row(PyDict_New());
    if (!row) return py_fetch();
    // Each row gets the four string keys name, type, category and desc, in that order.
    for (auto [key, value] : {std::pair<const char*, const std::string*>{"name", &info.name},
                              {"type", &info.type},
                              {"category", &info.category},
                              {"desc", &info.desc}}) {
      if (auto ok = dict_set_str(row.get(), key, *value); !ok) return py_fail(std::move(ok.error()));
    }
    // PyList_Append takes its own reference, so row is dropped at the end of each pass.
    if (PyList_Append(list.get(), row.get()) < 0) return py_fetch();
  }
  return list.release();
}

PyObject* get_operators_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_entry([&]() -> PyResult<PyObject*> {
    static constexpr const char* kParams[] = {"category"};
    // No initialiser is needed, because bind_arguments writes every slot and puts null for an
    // absent argument.
    PyObject* slots[1];
    // With zero required parameters, category may be omitted, given by position or given by
    // keyword.
    if (auto ok = bind_arguments({"get_operators", kParams, 0}, args, nargs, kwnames, slots); !ok)
      return py_fail(std::move(ok.error()));
    auto category = arg_optional_str(slots[0], "category");
    if (!category) return py_fail(std::move(category.error()));
    return get_operators(std::move(*category));
  });
}

}  // namespace

const PyMethodDef get_operators_method = method_record("get_operators", get_operators_entry, kGetOperatorsDoc);

}  // namespace lirn::py
