#include "python/utils_bridge.h"

#include <cstdint>
#include <memory>
#include <string>

#include "arrow/array_view.h"
#include "arrow/data_type.h"
#include "arrow/export_array.h"
#include "common/format.h"

namespace lirn::py {
namespace {

std::unexpected<PyError> type_error(std::string message) {
  return py_fail(PyError::deferred(PyExc_TypeError, std::move(message)));
}

PyRef address_of(const void* p) { return PyRef(PyLong_FromUnsignedLongLong(reinterpret_cast<std::uintptr_t>(p))); }

// Moves the structure out of a capsule with the given name, marking the capsule's copy released.
template <class S>
PyResult<S> take_from_capsule(PyObject* capsule, const char* name) {
  auto* p = static_cast<S*>(PyCapsule_GetPointer(capsule, name));
  if (p == nullptr) return py_fetch();
  S out = *p;
  p->release = nullptr;
  return out;
}

PyResult<std::shared_ptr<const Field>> import_schema_from(ArrowSchema schema) {
  auto field = import_schema(&schema);
  if (!field) return py_fail(arrow_ffi_error(field.error().message));
  return std::move(*field);
}

// __arrow_c_array__() -> (schema capsule, array capsule) of a struct array.
PyResult<RecordBatch> import_c_array(PyObject* obj) {
  PyRef pair(PyObject_CallMethod(obj, "__arrow_c_array__", nullptr));
  if (!pair) return py_fetch();
  if (!PyTuple_Check(pair.get())) return type_error("Expected __arrow_c_array__ to return a tuple.");
  if (PyTuple_GET_SIZE(pair.get()) != 2) {
    return type_error(fmt("Expected __arrow_c_array__ to return a tuple of 2 capsules, got {} items",
                          PyTuple_GET_SIZE(pair.get())));
  }
  auto schema = take_from_capsule<ArrowSchema>(PyTuple_GET_ITEM(pair.get(), 0), "arrow_schema");
  if (!schema) return py_fail(std::move(schema.error()));
  auto field = import_schema_from(*schema);
  if (!field) return py_fail(std::move(field.error()));
  auto array = take_from_capsule<ArrowArray>(PyTuple_GET_ITEM(pair.get(), 1), "arrow_array");
  if (!array) return py_fail(std::move(array.error()));
  if ((*field)->type.id != TypeId::Struct) {
    if (array->release != nullptr) array->release(&*array);
    return type_error("Expected Struct type from __arrow_c_array.");
  }
  auto batch = RecordBatch::from_struct(&*array, std::move(*field));
  if (!batch) return py_fail(arrow_read_error(batch.error().message));
  return std::move(*batch);
}

PyResult<std::string> attr_text(PyObject* obj, const char* name) {
  PyRef value(PyObject_GetAttrString(obj, name));
  if (!value) return py_fetch();
  PyRef text(PyObject_Str(value.get()));
  if (!text) return py_fetch();
  const char* s = PyUnicode_AsUTF8(text.get());
  if (s == nullptr) return py_fetch();
  return std::string(s);
}

PyResult<std::string> qualified_class_name(PyObject* cls) {
  auto module = attr_text(cls, "__module__");
  if (!module) return py_fail(std::move(module.error()));
  auto name = attr_text(cls, "__name__");
  if (!name) return py_fail(std::move(name.error()));
  return *module + "." + *name;
}

PyResult<std::shared_ptr<const Field>> import_batch_schema(PyObject* batch) {
  PyRef schema(PyObject_GetAttrString(batch, "schema"));
  if (!schema) return py_fetch();
  if (PyObject_HasAttrString(schema.get(), "__arrow_c_schema__")) {
    PyRef capsule(PyObject_CallMethod(schema.get(), "__arrow_c_schema__", nullptr));
    if (!capsule) return py_fetch();
    auto c_schema = take_from_capsule<ArrowSchema>(capsule.get(), "arrow_schema");
    if (!c_schema) return py_fail(std::move(c_schema.error()));
    return import_schema_from(*c_schema);
  }
  ArrowSchema c_schema{};
  PyRef address = address_of(&c_schema);
  if (!address) return py_fetch();
  PyRef done(PyObject_CallMethod(schema.get(), "_export_to_c", "O", address.get()));
  if (!done) return py_fetch();
  return import_schema_from(c_schema);
}

PyResult<ArrayView> import_column(PyObject* column) {
  ArrowSchema c_schema{};
  ArrowArray c_array{};
  if (PyObject_HasAttrString(column, "__arrow_c_array__")) {
    PyRef pair(PyObject_CallMethod(column, "__arrow_c_array__", nullptr));
    if (!pair) return py_fetch();
    if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2) {
      return type_error("Expected __arrow_c_array__ to return a tuple.");
    }
    auto s = take_from_capsule<ArrowSchema>(PyTuple_GET_ITEM(pair.get(), 0), "arrow_schema");
    if (!s) return py_fail(std::move(s.error()));
    c_schema = *s;
    auto field = import_schema_from(c_schema);
    if (!field) return py_fail(std::move(field.error()));
    auto a = take_from_capsule<ArrowArray>(PyTuple_GET_ITEM(pair.get(), 1), "arrow_array");
    if (!a) return py_fail(std::move(a.error()));
    c_array = *a;
    auto view = import_array(&c_array, std::move(*field));
    if (!view) return py_fail(arrow_read_error(view.error().message));
    return std::move(*view);
  }
  PyRef array_address = address_of(&c_array);
  PyRef schema_address = address_of(&c_schema);
  if (!array_address || !schema_address) return py_fetch();
  PyRef done(PyObject_CallMethod(column, "_export_to_c", "OO", array_address.get(), schema_address.get()));
  if (!done) return py_fetch();
  auto field = import_schema_from(c_schema);
  if (!field) {
    if (c_array.release != nullptr) c_array.release(&c_array);
    return py_fail(std::move(field.error()));
  }
  auto view = import_array(&c_array, std::move(*field));
  if (!view) return py_fail(arrow_read_error(view.error().message));
  return std::move(*view);
}

// A pyarrow RecordBatch: its schema, each of its columns, and num_rows.
PyResult<RecordBatch> import_record_batch(PyObject* obj) {
  PyRef pyarrow(PyImport_ImportModule("pyarrow"));
  if (!pyarrow) return py_fetch();
  PyRef cls(PyObject_GetAttrString(pyarrow.get(), "RecordBatch"));
  if (!cls) return py_fetch();
  const int is_batch = PyObject_IsInstance(obj, cls.get());
  if (is_batch < 0) return py_fetch();
  if (is_batch == 0) {
    auto expected = qualified_class_name(cls.get());
    if (!expected) return py_fail(std::move(expected.error()));
    auto got = qualified_class_name(reinterpret_cast<PyObject*>(Py_TYPE(obj)));
    if (!got) return py_fail(std::move(got.error()));
    return type_error(fmt("Expected instance of {}, got {}", *expected, *got));
  }
  auto schema = import_batch_schema(obj);
  if (!schema) return py_fail(std::move(schema.error()));
  PyRef columns(PyObject_GetAttrString(obj, "columns"));
  if (!columns) return py_fetch();
  PyRef seq(PySequence_Fast(columns.get(), "RecordBatch.columns must be a sequence"));
  if (!seq) return py_fetch();
  std::vector<ArrayView> views;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
  views.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    auto view = import_column(PySequence_Fast_GET_ITEM(seq.get(), i));
    if (!view) return py_fail(std::move(view.error()));
    views.push_back(std::move(*view));
  }
  PyRef rows(PyObject_GetAttrString(obj, "num_rows"));
  if (!rows) return py_fetch();
  const long long num_rows = PyLong_AsLongLong(rows.get());
  if (num_rows == -1 && PyErr_Occurred()) return py_fetch();
  auto batch = RecordBatch::from_columns(std::move(*schema), std::move(views), num_rows);
  if (!batch) return py_fail(arrow_read_error(batch.error().message));
  return std::move(*batch);
}

}  // namespace

PyResult<RecordBatch> import_utils_batch(PyObject* batch) {
  if (PyObject_HasAttrString(batch, "__arrow_c_array__")) return import_c_array(batch);
  return import_record_batch(batch);
}

PyError utils_error_to_value_error(const UtilsError& error) {
  return PyError::deferred(PyExc_ValueError, error.display());
}

PyError column_error_to_value_error(const ColumnError& error) {
  return PyError::deferred(PyExc_ValueError, error.text);
}

PyResult<PyObject*> export_float64_array(std::vector<double> values) {
  PyRef pyarrow(PyImport_ImportModule("pyarrow"));
  if (!pyarrow) return py_fetch();
  PyRef array_class(PyObject_GetAttrString(pyarrow.get(), "Array"));
  if (!array_class) return py_fetch();
  ArrowArray c_array{};
  ArrowSchema c_schema{};
  ExportArray::float64(std::move(values)).export_to(&c_array);
  export_field(ExportField{"", ExportType::float64()}, &c_schema);
  // pyarrow takes both structures over; whatever it did not take is released here.
  struct Release {
    ArrowArray* a;
    ArrowSchema* s;
    ~Release() {
      if (a->release != nullptr) a->release(a);
      if (s->release != nullptr) s->release(s);
    }
  } release{&c_array, &c_schema};
  PyRef array_address = address_of(&c_array);
  PyRef schema_address = address_of(&c_schema);
  if (!array_address || !schema_address) return py_fetch();
  PyRef result(
      PyObject_CallMethod(array_class.get(), "_import_from_c", "OO", array_address.get(), schema_address.get()));
  if (!result) return py_fetch();
  return result.release();
}

PyResult<PyObject*> weights_to_py(UtilsResult<std::vector<double>> weights) {
  if (!weights) return py_fail(utils_error_to_value_error(weights.error()));
  return export_float64_array(std::move(*weights));
}

}  // namespace lirn::py
