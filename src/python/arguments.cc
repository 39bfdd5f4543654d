/*
 * Binds the positional and keyword arguments of a vectorcall-style entry to a fixed parameter
 * list, then converts each bound object to a C++ value. bind_arguments fills a caller-supplied
 * slot array, one slot per parameter, with borrowed objects or with null for absent ones. The
 * arg_* converters take a slot and the parameter's name, treat null as None, and report failures
 * as TypeErrors that name the argument. The optional forms map null or None to an empty value.
 */
#include "python/arguments.h"

#include <cstring>
#include <string_view>

#include "common/format.h"

namespace lirn::py {
namespace {

std::unexpected<PyError> cannot_convert(PyObject* value, const char* name, const char* target) {
  // This reads, for example, "argument 'x': 'int' object cannot be converted to 'str'".
  return py_type_error(fmt("argument '{}': '{}' object cannot be converted to '{}'", name, Py_TYPE(value)->tp_name,
                        target));
}

// A TypeError raised by a conversion is re-raised naming the argument, keeping the failed conversion's
// cause; any other exception, a subclass of TypeError included, passes as raised.
std::unexpected<PyError> conversion_failed(const char* name) {
  PyError e = PyError::fetch();
  if (!e.is_exactly(PyExc_TypeError)) return py_fail(std::move(e));
  return py_fail(PyError::with_cause_of(PyExc_TypeError, fmt("argument '{}': {}", name, e.text()), e));
}

// 'a', 'a' and 'b', 'a', 'b' and 'c'
std::string quoted_list(const std::vector<const char*>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) {
      // The comma appears only with three or more names and also precedes " and ". Three names
      // give 'a', 'b', and 'c', while two give 'a' and 'b'.
      if (names.size() > 2) out += ',';
      out += i + 1 == names.size() ? " and " : " ";
    }
    out += fmt("'{}'", names[i]);
  }
  return out;
}

std::optional<std::string_view> utf8_of(PyObject* str) {
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(str, &n);
  // On failure the UTF-8 error stays pending for the caller to fetch. On success the view borrows
  // the str's own buffer and is valid only while that str lives.
  if (p == nullptr) return std::nullopt;
  return std::string_view(p, static_cast<std::size_t>(n));
}

}  // namespace

PyResult<void> bind_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                              PyObject** slots) {
  const std::size_t n = sig.params.size();
  // slots must hold sig.params.size() entries. Clearing them makes null mean "not given", and
  // every filled slot is a borrowed reference.
  for (std::size_t i = 0; i < n; ++i) slots[i] = nullptr;
  const auto given = static_cast<std::size_t>(nargs);
  if (given > n) {
    const char* verb = given == 1 ? "was" : "were";
    // With 3 required of 13 and 14 given, the message reads "takes from 3 to 13 positional
    // arguments but 14 were given".
    if (sig.required == n)
      return py_type_error(fmt("{}() takes {} positional arguments but {} {} given", sig.name, n, given, verb));
    return py_type_error(fmt("{}() takes from {} to {} positional arguments but {} {} given", sig.name, sig.required,
                          n, given, verb));
  }
  for (std::size_t i = 0; i < given; ++i) slots[i] = args[i];

  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    auto text = utf8_of(key);
    if (!text) return py_fetch();
    std::size_t i = 0;
    while (i < n && *text != sig.params[i]) ++i;
    if (i == n) return py_type_error(fmt("{}() got an unexpected keyword argument '{}'", sig.name, *text));
    // A slot already set, by a positional argument or an earlier keyword, is a duplicate.
    if (slots[i] != nullptr) return py_type_error(fmt("{}() got multiple values for argument '{}'", sig.name, *text));
    // Keyword values follow the positional ones in args, in the order of kwnames.
    slots[i] = args[nargs + k];
  }

  std::vector<const char*> missing;
  // Only the first sig.required parameters must be given; the later ones may stay null.
  for (std::size_t i = 0; i < sig.required; ++i)
    if (slots[i] == nullptr) missing.push_back(sig.params[i]);
  if (!missing.empty())
    return py_type_error(fmt("{}() missing {} required positional {}: {}", sig.name, missing.size(),
                          missing.size() == 1 ? "argument" : "arguments", quoted_list(missing)));
  return {};
}

PyResult<std::string> arg_str(PyObject* value, const char* name) {
  // An absent value is reported as NoneType.
  if (value == nullptr || !PyUnicode_Check(value)) return cannot_convert(value ? value : Py_None, name, "str");
  auto text = utf8_of(value);
  if (!text) return conversion_failed(name);
  return std::string(*text);
}

PyResult<std::optional<std::string>> arg_optional_str(PyObject* value, const char* name) {
  if (value == nullptr || value == Py_None) return std::optional<std::string>();
  auto s = arg_str(value, name);
  if (!s) return py_fail(std::move(s.error()));
  return std::optional<std::string>(std::move(*s));
}

PyResult<std::vector<std::string>> arg_str_list(PyObject* value, const char* name) {
  if (value == nullptr) value = Py_None;
  // A str is itself a sequence, but it is rejected rather than split into characters.
  if (PyUnicode_Check(value) || !PySequence_Check(value)) return cannot_convert(value, name, "Sequence[str]");
  PyRef seq(PySequence_Fast(value, "expected a sequence"));
  if (!seq) return conversion_failed(name);
  const Py_ssize_t len = PySequence_Fast_GET_SIZE(seq.get());
  // The items are borrowed from seq, which holds them for the whole loop.
  PyObject** items = PySequence_Fast_ITEMS(seq.get());
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(len));
  for (Py_ssize_t i = 0; i < len; ++i) {
    if (!PyUnicode_Check(items[i])) return cannot_convert(items[i], name, "str");
    auto text = utf8_of(items[i]);
    if (!text) return conversion_failed(name);
    out.emplace_back(*text);
  }
  return out;
}

PyResult<std::optional<std::vector<std::string>>> arg_optional_str_list(PyObject* value, const char* name) {
  if (value == nullptr || value == Py_None) return std::optional<std::vector<std::string>>();
  auto list = arg_str_list(value, name);
  if (!list) return py_fail(std::move(list.error()));
  return std::optional<std::vector<std::string>>(std::move(*list));
}

PyResult<double> arg_f64(PyObject* value, const char* name) {
  if (value == nullptr) value = Py_None;
  // Exact floats are read directly; anything else goes through PyFloat_AsDouble.
  if (PyFloat_CheckExact(value)) return PyFloat_AS_DOUBLE(value);
  const double v = PyFloat_AsDouble(value);
  // -1.0 is also a valid result, so only a pending exception marks a failure.
  if (v == -1.0 && PyErr_Occurred()) return conversion_failed(name);
  return v;
}

PyResult<std::optional<double>> arg_optional_f64(PyObject* value, const char* name) {
  if (value == nullptr || value == Py_None) return std::optional<double>();
  auto v = arg_f64(value, name);
  if (!v) return py_fail(std::move(v.error()));
  return std::optional<double>(*v);
}

PyResult<std::uint64_t> arg_u64(PyObject* value, const char* name) {
  if (value == nullptr) value = Py_None;
  // PyNumber_Index accepts only integer-like objects, so a float fails here as a TypeError.
  PyRef index(PyNumber_Index(value));
  if (!index) return conversion_failed(name);
  const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  // A negative or too large integer raises OverflowError, which conversion_failed passes on as
  // raised instead of renaming it.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return conversion_failed(name);
  return static_cast<std::uint64_t>(v);
}

PyResult<PyObject*> arg_optional_dict(PyObject* value, const char* name) {
  // The dict is returned borrowed, without a new reference.
  if (value == nullptr || value == Py_None) return static_cast<PyObject*>(nullptr);
  if (!PyDict_Check(value)) return cannot_convert(value, name, "dict");
  return value;
}

PyResult<bool> arg_bool(PyObject* value, const char* name) {
  if (value == nullptr) value = Py_None;
  // Only True, False and the numpy boolean scalars, told apart by type name, are accepted; ints
  // and None are TypeErrors.
  if (PyBool_Check(value)) return value == Py_True;
  const char* type = Py_TYPE(value)->tp_name;
  if (std::strcmp(type, "numpy.bool_") == 0 || std::strcmp(type, "numpy.bool") == 0) {
    const int truth = PyObject_IsTrue(value);
    // A negative truth means evaluating the scalar raised.
    if (truth < 0) return conversion_failed(name);
    return truth == 1;
  }
  return cannot_convert(value, name, "bool");
}

}  // namespace lirn::py
