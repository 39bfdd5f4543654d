// Python dict helpers shared by the entry points that return dicts.
#pragma once
#include "python/py_error.h"

#include <string_view>

namespace lirn::py {

// dict[key] = value, both made into Python str; a failed store returns the interpreter's error.
PyResult<void> dict_set_str(PyObject* dict, std::string_view key, std::string_view value);

}  // namespace lirn::py
