#include "python/py_dict.h"

namespace lirn::py {

PyResult<void> dict_set_str(PyObject* dict, std::string_view key, std::string_view value) {
  PyRef k = make_str(key);
  PyRef v = make_str(value);
  if (PyDict_SetItem(dict, k.get(), v.get()) < 0) return py_fetch();
  return {};
}

}  // namespace lirn::py
