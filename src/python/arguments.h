// The binding layer's argument handling: matching fast-call arguments to parameters and converting them,
// with the TypeError texts Python users expect.
#pragma once
#include "python/py_error.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lirn::py {

struct Signature {
  const char* name;                      // the function's name, shown as "name()"
  std::span<const char* const> params;   // every parameter, by position or by keyword
  std::size_t required;                  // the leading parameters without a default
};

// Matches positional and keyword arguments to the parameters: slots[i] receives a borrowed reference to
// parameter i's argument, or null when it was not given. slots holds sig.params.size() entries.
PyResult<void> bind_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                              PyObject** slots);

// Conversions; a failure is TypeError "argument '{name}': {why}". An absent argument (null) counts as None
// for the optional forms.
PyResult<std::string> arg_str(PyObject* value, const char* name);
PyResult<std::optional<std::string>> arg_optional_str(PyObject* value, const char* name);
// A sequence of str; a single str is refused.
PyResult<std::vector<std::string>> arg_str_list(PyObject* value, const char* name);
PyResult<std::optional<std::vector<std::string>>> arg_optional_str_list(PyObject* value, const char* name);
// A float, or anything the interpreter's float conversion accepts.
PyResult<double> arg_f64(PyObject* value, const char* name);
PyResult<std::optional<double>> arg_optional_f64(PyObject* value, const char* name);
// An int, or anything with an integer index; negative values are refused.
PyResult<std::uint64_t> arg_u64(PyObject* value, const char* name);
// None (or absent) gives null; a dict (or subclass) is returned borrowed.
PyResult<PyObject*> arg_optional_dict(PyObject* value, const char* name);
// A bool, or a NumPy boolean.
PyResult<bool> arg_bool(PyObject* value, const char* name);

}  // namespace lirn::py
