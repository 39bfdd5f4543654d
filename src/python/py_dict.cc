/*
 * Fills Python dicts and lists from C++ values for the result builders. Keys become str objects,
 * scalars become float or int, and spans become lists that are created at full size and filled
 * slot by slot. A float, int or list that cannot be created is not returned as an error: created
 * clears the pending exception and calls fault. Errors from inserting into a dict or appending to
 * a list come back as PyResult errors.
 */
#include "python/py_dict.h"

#include "common/fault.h"

namespace lirn::py {
namespace {

PyRef created(PyObject* object, const char* what) {
  if (object == nullptr) {
    PyErr_Clear();
    fault(std::string("failed to create a Python ") + what);
  }
  return PyRef(object);
}

template <class T, class Make>
PyRef list_of(std::span<const T> values, Make&& make, const char* what) {
  // The list is created at full length. PyList_SET_ITEM fills each empty slot and steals the item,
  // hence release().
  PyRef list = created(PyList_New(static_cast<Py_ssize_t>(values.size())), "list");
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), created(make(values[i]), what).release());
  }
  return list;
}

}  // namespace

// PyDict_SetItem adds its own references to key and value, so callers may pass temporaries that
// drop theirs afterwards.
PyResult<void> dict_set_object(PyObject* dict, std::string_view key, PyObject* value) {
  PyRef k = make_str(key);
  if (PyDict_SetItem(dict, k.get(), value) < 0) return py_fetch();
  return {};
}

PyResult<void> dict_set_str(PyObject* dict, std::string_view key, std::string_view value) {
  return dict_set_object(dict, key, make_str(value).get());
}

PyResult<void> dict_set_f64(PyObject* dict, std::string_view key, double value) {
  return dict_set_object(dict, key, created(PyFloat_FromDouble(value), "float").get());
}

PyResult<void> dict_set_u64(PyObject* dict, std::string_view key, std::uint64_t value) {
  return dict_set_object(dict, key, created(PyLong_FromUnsignedLongLong(value), "int").get());
}

PyResult<void> dict_set_f64_list(PyObject* dict, std::string_view key, std::span<const double> values) {
  return dict_set_object(dict, key, list_of(values, PyFloat_FromDouble, "float").get());
}

PyResult<void> dict_set_u64_list(PyObject* dict, std::string_view key, std::span<const std::uint64_t> values) {
  const auto make = [](std::uint64_t v) { return PyLong_FromUnsignedLongLong(v); };
  return dict_set_object(dict, key, list_of(values, make, "int").get());
}

PyResult<void> list_append(PyObject* list, PyObject* value) {
  if (PyList_Append(list, value) < 0) return py_fetch();
  return {};
}

PyRef py_list_of_str(std::span<const std::string> texts) {
  PyRef list = created(PyList_New(static_cast<Py_ssize_t>(texts.size())), "list");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // This is the same steal as in list_of, with make_str supplying each item.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), make_str(texts[i]).release());
  }
  return list;
}

}  // namespace lirn::py
