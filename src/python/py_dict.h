// Python dict and list helpers shared by the entry points that return dicts.
#pragma once
#include "python/py_error.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lirn::py {

// Each setter stores dict[key] = value, the key made into a Python str and the value into a new Python
// object; a failed store returns the interpreter's error, a failure to create an object is a fault.
PyResult<void> dict_set_str(PyObject* dict, std::string_view key, std::string_view value);
PyResult<void> dict_set_f64(PyObject* dict, std::string_view key, double value);
PyResult<void> dict_set_u64(PyObject* dict, std::string_view key, std::uint64_t value);
// A list of floats / ints of the values' length, in order.
PyResult<void> dict_set_f64_list(PyObject* dict, std::string_view key, std::span<const double> values);
PyResult<void> dict_set_u64_list(PyObject* dict, std::string_view key, std::span<const std::uint64_t> values);
// The existing object; the dict takes its own reference.
PyResult<void> dict_set_object(PyObject* dict, std::string_view key, PyObject* value);

// Appends an existing object; the list takes its own reference.
PyResult<void> list_append(PyObject* list, PyObject* value);
// A new list of str.
PyRef py_list_of_str(std::span<const std::string> texts);

}  // namespace lirn::py
