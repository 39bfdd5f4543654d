// Module entry point of lirn_factor_rs._lirn_factor_rs: the import, the module body and the utils submodule.
#include "python/py_ref.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "ext/registration_order.h"
#include "python/entry_points.h"
#include "python/panic_net.h"
#include "python/py_error.h"

namespace lirn::py {
namespace {

// The functions of each module, in the order the body adds them.
const std::vector<const PyMethodDef*> kMainFunctions = {
    &compute_arrow_method,
    &analyze_ic_arrow_method,
    &get_operators_method,
};
const std::vector<const PyMethodDef*> kUtilsFunctions = {
    &ts_norm_method,
    &cs_sorting_weights_method,
    &event_driven_weights_method,
    &direct_exposure_weights_method,
};

// utils is entered in sys.modules under this key, so importing
// lirn_factor_rs._lirn_factor_rs.utils finds the submodule.
constexpr const char* kUtilsKey = "lirn_factor_rs._lirn_factor_rs.utils";

// There is no m_methods table: module_init adds the functions and also lists them in __all__.
PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT, "_lirn_factor_rs", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// -1 means no interpreter has imported the module yet; the first import stores its interpreter's
// ID here.
std::atomic<std::int64_t> g_interpreter{-1};
PyObject* g_module = nullptr;  // set once the body has succeeded; never released

// Sets module.name = value (stealing value) and appends name to the module's __all__.
PyResult<void> add_to_module(PyObject* module, const char* name, PyRef value) {
  PyObject* dict = PyModule_GetDict(module);  // borrowed
  // PyDict_GetItemString gives a borrowed reference or null, and a missing __all__ is created as
  // an empty list on first use.
  PyObject* all = PyDict_GetItemString(dict, "__all__");
  PyRef new_all;
  if (all == nullptr) {
    new_all = PyRef(PyList_New(0));
    if (!new_all || PyDict_SetItemString(dict, "__all__", new_all.get()) < 0) return py_fetch();
    all = new_all.get();
  }
  PyRef key = make_str(name);
  if (PyList_Append(all, key.get()) < 0) return py_fetch();
  if (PyObject_SetAttrString(module, name, value.get()) < 0) return py_fetch();
  return {};
}

PyResult<void> add_functions(PyObject* module, std::span<const PyMethodDef* const> functions, const char* module_name) {
  PyRef name = make_str(module_name);
  for (const PyMethodDef* def : functions) {
    // Each function gets the module as self and module_name as __module__. The PyMethodDef records
    // are static, so they outlive the function objects.
    PyRef function(PyCFunction_NewEx(const_cast<PyMethodDef*>(def), module, name.get()));
    if (!function) return py_fetch();
    if (auto ok = add_to_module(module, def->ml_name, std::move(function)); !ok) return ok;
  }
  return {};
}

PyResult<void> module_init(PyObject* module) {
  // Registered operator families are pushed once per process, before anything reads the catalogue.
  register_extension_operators();
  if (auto ok = add_functions(module, kMainFunctions, "_lirn_factor_rs"); !ok) return ok;
  PyObject* error_type = lirn_factor_error_type();
  if (error_type == nullptr) return py_fetch();
  // PyRef::borrow adds the reference that add_to_module takes over.
  if (auto ok = add_to_module(module, "LirnFactorError", PyRef::borrow(error_type)); !ok) return ok;

  PyRef utils(PyModule_New("utils"));
  if (!utils) return py_fetch();
  if (auto ok = add_functions(utils.get(), kUtilsFunctions, "utils"); !ok) return ok;
  // borrow keeps utils' own reference alive for the sys.modules step below.
  if (auto ok = add_to_module(module, "utils", PyRef::borrow(utils.get())); !ok) return ok;

  PyRef sys(PyImport_ImportModule("sys"));
  if (!sys) return py_fetch();
  PyRef modules(PyObject_GetAttrString(sys.get(), "modules"));
  if (!modules) return py_fetch();
  if (PyObject_SetItem(modules.get(), make_str(kUtilsKey).get(), utils.get()) < 0) return py_fetch();
  return {};
}

PyObject* import_module() {
  PyInterpreterState* state = PyInterpreterState_Get();
  const std::int64_t id = PyInterpreterState_GetID(state);
  if (id == -1 && PyErr_Occurred()) return nullptr;
  std::int64_t expected = -1;
  // For example, a first import in interpreter 0 swaps -1 for 0. A later import in interpreter 0
  // fails the swap, but expected is 0, so it goes on. An import in interpreter 1 sees expected 0
  // and is refused.
  if (!g_interpreter.compare_exchange_strong(expected, id) && expected != id) {
    PyErr_SetString(PyExc_ImportError,
                    "lirn_factor_rs._lirn_factor_rs cannot be imported in a sub-interpreter: it does not support "
                    "sub-interpreters");
    return nullptr;
  }
  // A re-import in the same interpreter gets the same module object, so after one success
  // module_init never runs again.
  if (g_module != nullptr) return Py_NewRef(g_module);

  PyRef module(PyModule_Create2(&g_module_def, PYTHON_API_VERSION));
  if (!module) return nullptr;
  // module_init runs inside the panic net, so no C++ exception reaches the interpreter.
  if (auto ok = run_in_panic_net([&]() { return module_init(module.get()); }); !ok) {
    raise_error(std::move(ok.error()));
    return nullptr;
  }
  if (g_module == nullptr) g_module = module.release();  // kept for the life of the process
  return Py_NewRef(g_module);
}

}  // namespace
}  // namespace lirn::py

PyMODINIT_FUNC PyInit__lirn_factor_rs(void) { return lirn::py::import_module(); }
