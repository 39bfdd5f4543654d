/*
 * Brings Arrow data from Python into a RecordBatch and sends a Float64 column back to pyarrow,
 * both through the Arrow C Data Interface structs ArrowSchema and ArrowArray. import_record_batch
 * picks the path: an object with __arrow_c_array__ is read as one struct array whose children
 * become the columns, and anything else must be a pyarrow RecordBatch, whose schema and columns
 * are exported one by one and joined with from_columns. The structs arrive either in named
 * PyCapsules, moved out by take_from_capsule, or written in place by pyarrow's _export_to_c into a
 * struct whose address is passed in. On its own early failures each path releases the structs it
 * still holds. Arrow read errors go through batch_read_error, so a dictionary-key error surfaces
 * as ValueError.
 */
#include "python/batch_import.h"

#include <cstdint>
#include <memory>
#include <string>

#include "arrow/array_view.h"
#include "arrow/data_type.h"
#include "arrow/export_array.h"
#include "common/format.h"
#include "utils/common/utils_error.h"

namespace lirn::py {
namespace {

// Moves the structure out of a PyCapsule of the given name; the capsule is left holding a released one.
template <class Struct>
PyResult<Struct> take_from_capsule(PyObject* capsule, const char* name) {
  // PyCapsule_GetPointer returns null with an exception set when the capsule's name differs, for
  // example an "arrow_array" capsule given where "arrow_schema" is expected, and py_fetch takes
  // that exception.
  auto* p = static_cast<Struct*>(PyCapsule_GetPointer(capsule, name));
  if (p == nullptr) return py_fetch();
  Struct moved = *p;
  // Nulling release marks the capsule's copy as released, so the capsule's destructor does not
  // free the buffers that the returned copy now owns.
  p->release = nullptr;
  return moved;
}

PyResult<std::shared_ptr<const Field>> import_schema_struct(ArrowSchema schema) {
  auto field = import_schema(&schema);
  // A malformed schema becomes the RuntimeError "Arrow FFI: {}", not a read error.
  if (!field) return py_fail(arrow_ffi_error(field.error().message));
  return std::move(*field);
}

// A batch that cannot be read: RuntimeError "Arrow read: {}", or for a dictionary key outside its
// dictionary the utilities' ValueError "schema error: {}".
PyError batch_read_error(const ArrowError& error) {
  if (error.kind == ArrowError::Kind::KeyOutOfRange)
    return PyError::deferred(PyExc_ValueError, UtilsError::schema(error.message).display());
  return arrow_read_error(error.message);
}

void release_if_set(ArrowArray& array) {
  // A struct that was already released, or never filled, has a null release callback and is left
  // alone.
  if (array.release != nullptr) array.release(&array);
}

// The (schema capsule, array capsule) pair that __arrow_c_array__() returns.
PyResult<std::pair<PyRef, PyRef>> call_arrow_c_array(PyObject* object) {
  PyRef result(PyObject_CallMethod(object, "__arrow_c_array__", nullptr));
  if (!result) return py_fetch();
  if (!PyTuple_Check(result.get())) return py_type_error("Expected __arrow_c_array__ to return a tuple.");
  if (PyTuple_GET_SIZE(result.get()) != 2)
    return py_type_error(fmt("Expected __arrow_c_array__ to return a tuple of 2 items, got {}",
                          PyTuple_GET_SIZE(result.get())));
  // Both items are borrowed into new references, so they stay alive after result drops the tuple.
  return std::pair(PyRef::borrow(PyTuple_GET_ITEM(result.get(), 0)), PyRef::borrow(PyTuple_GET_ITEM(result.get(), 1)));
}

PyResult<RecordBatch> import_struct_array(PyObject* object) {
  auto capsules = call_arrow_c_array(object);
  if (!capsules) return py_fail(std::move(capsules.error()));
  auto schema_struct = take_from_capsule<ArrowSchema>(capsules->first.get(), "arrow_schema");
  if (!schema_struct) return py_fail(std::move(schema_struct.error()));
  auto array = take_from_capsule<ArrowArray>(capsules->second.get(), "arrow_array");
  // The schema struct has already been moved out of its capsule, so it must be released here or
  // nothing frees it.
  if (!array) {
    if (schema_struct->release) schema_struct->release(&*schema_struct);
    return py_fail(std::move(array.error()));
  }
  auto schema = import_schema_struct(*schema_struct);
  if (!schema) {
    release_if_set(*array);
    return py_fail(std::move(schema.error()));
  }
  // Only a struct type can be split into columns, so a plain array such as an int64 array is
  // refused.
  if ((*schema)->type.id != TypeId::Struct) {
    release_if_set(*array);
    return py_type_error("Expected Struct type from __arrow_c_array.");
  }
  auto batch = RecordBatch::from_struct(&*array, std::move(*schema));
  if (!batch) return py_fail(batch_read_error(batch.error()));
  return std::move(*batch);
}

PyResult<std::shared_ptr<const Field>> read_batch_schema(PyObject* batch) {
  PyRef schema(PyObject_GetAttrString(batch, "schema"));
  if (!schema) return py_fetch();
  // The PyCapsule protocol comes first; a schema without __arrow_c_schema__ falls back to
  // _export_to_c.
  if (PyObject_HasAttrString(schema.get(), "__arrow_c_schema__")) {
    PyRef capsule(PyObject_CallMethod(schema.get(), "__arrow_c_schema__", nullptr));
    if (!capsule) return py_fetch();
    auto s = take_from_capsule<ArrowSchema>(capsule.get(), "arrow_schema");
    if (!s) return py_fail(std::move(s.error()));
    return import_schema_struct(*s);
  }
  ArrowSchema s{};
  // address_of hands pyarrow the address of s, and _export_to_c fills s in place.
  PyRef address = address_of(&s);
  if (!address) return py_fetch();
  PyRef done(PyObject_CallMethod(schema.get(), "_export_to_c", "O", address.get()));
  if (!done) {
    // _export_to_c can fail after filling s, so a release callback that is set is still called.
    if (s.release) s.release(&s);
    return py_fetch();
  }
  return import_schema_struct(s);
}

PyResult<ArrayView> read_column(PyObject* column, std::shared_ptr<const Field> field) {
  ArrowArray array{};
  // Only the array capsule is taken from the pair; the column's type comes from the batch schema's
  // field instead.
  if (PyObject_HasAttrString(column, "__arrow_c_array__")) {
    auto capsules = call_arrow_c_array(column);
    if (!capsules) return py_fail(std::move(capsules.error()));
    auto taken = take_from_capsule<ArrowArray>(capsules->second.get(), "arrow_array");
    if (!taken) return py_fail(std::move(taken.error()));
    array = *taken;
  } else {
    PyRef address = address_of(&array);
    if (!address) return py_fetch();
    PyRef done(PyObject_CallMethod(column, "_export_to_c", "O", address.get()));
    if (!done) {
      release_if_set(array);
      return py_fetch();
    }
  }
  auto view = import_array(&array, std::move(field));
  if (!view) return py_fail(batch_read_error(view.error()));
  return std::move(*view);
}

PyResult<RecordBatch> import_pyarrow_batch(PyObject* batch) {
  PyRef pyarrow(PyImport_ImportModule("pyarrow"));
  if (!pyarrow) return py_fetch();
  PyRef cls(PyObject_GetAttrString(pyarrow.get(), "RecordBatch"));
  if (!cls) return py_fetch();
  // PyObject_IsInstance returns -1 on error, 0 for a non-instance and 1 for an instance.
  const int is_batch = PyObject_IsInstance(batch, cls.get());
  if (is_batch < 0) return py_fetch();
  if (is_batch == 0) {
    // Builds "module.name" for the error text. An attribute lookup that fails or gives a non-str
    // prints "?", and every error these lookups raise is cleared, so the TypeError is the only
    // exception left pending.
    auto name_of = [](PyObject* type) {
      PyRef module(PyObject_GetAttrString(type, "__module__"));
      PyRef name(PyObject_GetAttrString(type, "__name__"));
      PyErr_Clear();
      auto text = [](const PyRef& o) {
        const char* s = o && PyUnicode_Check(o.get()) ? PyUnicode_AsUTF8(o.get()) : nullptr;
        if (s == nullptr) PyErr_Clear();
        return std::string(s ? s : "?");
      };
      return fmt("{}.{}", text(module), text(name));
    };
    return py_type_error(fmt("Expected instance of {}, got {}", name_of(cls.get()),
                          name_of(reinterpret_cast<PyObject*>(Py_TYPE(batch)))));
  }
  auto schema = read_batch_schema(batch);
  if (!schema) return py_fail(std::move(schema.error()));
  // Repeats the capsule path's struct check, with the same message, because only a struct schema
  // has one child field per column.
  if ((*schema)->type.id != TypeId::Struct) return py_type_error("Expected Struct type from __arrow_c_array.");

  PyRef columns(PyObject_GetAttrString(batch, "columns"));
  if (!columns) return py_fetch();
  PyRef seq(PySequence_Fast(columns.get(), "RecordBatch.columns is not a sequence"));
  if (!seq) return py_fetch();
  const auto& fields = (*schema)->type.children;
  // The column count must equal the schema's field count, or the loop below would index fields out
  // of range or leave a column unread; for example, 3 columns against 4 fields is a read error.
  if (static_cast<std::size_t>(PySequence_Fast_GET_SIZE(seq.get())) != fields.size())
    return py_fail(arrow_read_error(fmt("record batch has {} columns but its schema {} fields",
                                        PySequence_Fast_GET_SIZE(seq.get()), fields.size())));
  std::vector<ArrayView> views;
  views.reserve(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // The aliasing shared_ptr points at fields[i] but shares ownership of the whole schema, so the
    // field lives as long as the view holds it.
    auto view = read_column(PySequence_Fast_GET_ITEM(seq.get(), i), std::shared_ptr<const Field>(*schema, &fields[i]));
    if (!view) return py_fail(std::move(view.error()));
    views.push_back(std::move(*view));
  }
  PyRef rows_obj(PyObject_GetAttrString(batch, "num_rows"));
  if (!rows_obj) return py_fetch();
  const long long rows = PyLong_AsLongLong(rows_obj.get());
  // -1 is also a valid result of PyLong_AsLongLong, so only a pending exception marks a failure.
  if (rows == -1 && PyErr_Occurred()) return py_fetch();
  auto out = RecordBatch::from_columns(std::move(*schema), std::move(views), rows);
  if (!out) return py_fail(batch_read_error(out.error()));
  return std::move(*out);
}

}  // namespace

PyResult<RecordBatch> import_record_batch(PyObject* batch) {
  // PyObject_HasAttrString also returns 0 when the lookup raises, so such an object falls through
  // to the pyarrow path.
  const int has_capsule_protocol = PyObject_HasAttrString(batch, "__arrow_c_array__");
  if (has_capsule_protocol) return import_struct_array(batch);
  return import_pyarrow_batch(batch);
}

PyResult<PyObject*> export_f64_array(std::vector<double> values) {
  // Heap allocation keeps both structs at fixed addresses, since those addresses are handed to
  // pyarrow.
  auto array = std::make_unique<ArrowArray>();
  auto schema = std::make_unique<ArrowSchema>();
  ExportArray::float64(std::move(values)).export_to(array.get());
  export_field({"", ExportType::float64(), true}, schema.get());
  // Release runs on every return. After a successful _import_from_c, pyarrow has taken the structs
  // over and, by the C Data Interface, left their release callbacks null, so only structs that
  // were not taken over are freed here.
  struct Release {
    ArrowArray* a;
    ArrowSchema* s;
    ~Release() {
      if (a->release) a->release(a);
      if (s->release) s->release(s);
    }
  } release{array.get(), schema.get()};

  PyRef pyarrow(PyImport_ImportModule("pyarrow"));
  if (!pyarrow) return py_fetch();
  PyRef cls(PyObject_GetAttrString(pyarrow.get(), "Array"));
  if (!cls) return py_fetch();
  PyRef array_address = address_of(array.get());
  PyRef schema_address = address_of(schema.get());
  if (!array_address || !schema_address) return py_fetch();
  PyRef result(PyObject_CallMethod(cls.get(), "_import_from_c", "OO", array_address.get(), schema_address.get()));
  if (!result) return py_fetch();
  // The new reference passes to the caller.
  return result.release();
}

}  // namespace lirn::py
