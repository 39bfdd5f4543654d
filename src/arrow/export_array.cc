/*
 * Builds immutable array nodes over buffers that callers hand over, and hands those nodes to
 * consumers through the C Data Interface without copying. Each factory creates a Node that pairs
 * raw buffer pointers with shared owners that keep the buffers alive. export_to fills an
 * ArrowArray whose private data holds a reference to that Node, so the buffers live until the
 * consumer's release callback runs. Children and dictionaries are exported recursively into the
 * same private block, and release_tree releases whichever of them the consumer has not moved out.
 * fill_schema builds schemas the same way, with SchemaPrivate owning the strings behind the format
 * and name pointers.
 */
#include "arrow/export_array.h"

#include <limits>
#include <optional>
#include <utility>

#include "common/fault.h"

namespace lirn {

// buffers holds the raw pointers in C Data Interface order; owners holds the references that keep
// those pointers valid for as long as the node lives.
struct ExportArray::Node {
  ExportType type;
  std::int64_t length = 0;
  std::vector<const void*> buffers;                // validity (always null) first
  std::vector<std::shared_ptr<const void>> owners;  // keep the buffers alive
  std::vector<ExportArray> children;
  std::optional<ExportArray> dictionary;
};

namespace {

// Moves the vector to the heap so its data pointer stays fixed for the node's lifetime; an empty
// vector exports a null data pointer.
template <class T>
std::shared_ptr<const void> own(std::vector<T>&& values, const void** data) {
  auto holder = std::make_shared<const std::vector<T>>(std::move(values));
  *data = holder->empty() ? nullptr : holder->data();
  return holder;
}

// The pool buffer's own shared array becomes the owner; a size of zero exports a null data
// pointer.
template <class T>
std::shared_ptr<const void> own(ExportBuffer<T>&& values, const void** data) {
  *data = values.size == 0 ? nullptr : values.data.get();
  return std::shared_ptr<const void>(std::move(values.data));
}

template <class T>
std::int64_t length_of(const std::vector<T>& values) { return static_cast<std::int64_t>(values.size()); }
template <class T>
std::int64_t length_of(const ExportBuffer<T>& values) { return static_cast<std::int64_t>(values.size); }

// What an exported array holds until its release callback runs.
struct ArrayPrivate {
  // Keeps the Node, and through it every buffer, alive until this export is released.
  std::shared_ptr<const void> node;
  // The exported buffers pointer must point at an array owned by this export, so the node's
  // pointers are copied here.
  std::vector<const void*> buffers;
  std::vector<ArrowArray> children;
  // Points into children, so children is sized before any pointer is taken and never resized
  // afterwards.
  std::vector<ArrowArray*> child_pointers;
  ArrowArray dictionary{};
};


// format and name are exported as c_str() pointers into these strings, so they must live until
// release.
struct SchemaPrivate {
  std::string format;
  std::string name;
  std::vector<ArrowSchema> children;
  std::vector<ArrowSchema*> child_pointers;
  ArrowSchema dictionary{};
};

// Releases the children a consumer has not moved out, then the node's own private data.
template <class Private, class Struct>
void release_tree(Struct* node) {
  // A child whose release is already null was moved out by the consumer and is skipped. Clearing
  // release afterwards marks the structure as released.
  auto* p = static_cast<Private*>(node->private_data);
  for (Struct* child : p->child_pointers)
    if (child->release != nullptr) child->release(child);
  if (p->dictionary.release != nullptr) p->dictionary.release(&p->dictionary);
  delete p;
  node->release = nullptr;
  node->private_data = nullptr;
}

void fill_schema(ArrowSchema* out, std::string format, std::string name, bool nullable,
                 std::span<const ExportField> children, const std::string& dictionary_format) {
  auto* p = new SchemaPrivate{std::move(format), std::move(name), {}, {}, {}};
  // Sized before the pointers are taken in the loop below, so those pointers stay valid.
  p->children.resize(children.size());
  p->child_pointers.reserve(children.size());
  for (std::size_t i = 0; i < children.size(); ++i) {
    export_field(children[i], &p->children[i]);
    p->child_pointers.push_back(&p->children[i]);
  }
  // The dictionary's value schema is nested here, with an empty name, nullable and no children.
  if (!dictionary_format.empty()) fill_schema(&p->dictionary, dictionary_format, "", true, {}, "");
  *out = ArrowSchema{};
  out->format = p->format.c_str();
  out->name = p->name.c_str();
  out->metadata = nullptr;
  out->flags = nullable ? ARROW_FLAG_NULLABLE : 0;
  out->n_children = static_cast<std::int64_t>(children.size());
  // With no children, a null pointer is exported instead of the data pointer of an empty vector.
  out->children = p->child_pointers.empty() ? nullptr : p->child_pointers.data();
  out->dictionary = dictionary_format.empty() ? nullptr : &p->dictionary;
  out->release = release_tree<SchemaPrivate, ArrowSchema>;
  out->private_data = p;
}

}  // namespace

// A primitive array without validity bitmap over values it takes over.
template <class Values>
std::shared_ptr<ExportArray::Node> ExportArray::primitive(ExportType type, Values&& values) {
  auto node = std::make_shared<Node>();
  node->type = std::move(type);
  node->length = length_of(values);
  // Slot 0 is the validity bitmap and stays null; slot 1 is the values.
  node->buffers.assign(2, nullptr);
  node->owners.push_back(own(std::move(values), &node->buffers[1]));
  return node;
}

ExportArray ExportArray::float64(std::vector<double> values) {
  return ExportArray(primitive(ExportType::float64(), std::move(values)));
}
ExportArray ExportArray::float64(ExportBuffer<double> values) {
  return ExportArray(primitive(ExportType::float64(), std::move(values)));
}
ExportArray ExportArray::timestamp_ns(std::vector<std::int64_t> values) {
  return ExportArray(primitive(ExportType::timestamp_ns(), std::move(values)));
}
ExportArray ExportArray::timestamp_ns(ExportBuffer<std::int64_t> values) {
  return ExportArray(primitive(ExportType::timestamp_ns(), std::move(values)));
}

template <class Keys>
ExportArray ExportArray::dictionary(Keys&& keys, std::span<const std::string> values) {
  // Builds int32 offsets. For example, values {"ab", "c"} give offsets {0, 2, 3} and chars "abc".
  // The running total is checked against the int32 maximum before each narrowing.
  std::vector<std::int32_t> offsets;
  offsets.reserve(values.size() + 1);
  offsets.push_back(0);
  std::size_t total = 0;
  for (const auto& v : values) {
    total += v.size();
    if (total > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) fault("offset overflow");
    offsets.push_back(static_cast<std::int32_t>(total));
  }
  std::vector<char> chars;
  chars.reserve(total);
  for (const auto& v : values) chars.insert(chars.end(), v.begin(), v.end());

  // The dictionary's values node has three buffers: no validity, then offsets, then chars; its
  // format is "u".
  auto dict = std::make_shared<Node>();
  dict->type = {"u", ""};
  dict->length = static_cast<std::int64_t>(values.size());
  dict->buffers.assign(3, nullptr);
  dict->owners.push_back(own(std::move(offsets), &dict->buffers[1]));
  dict->owners.push_back(own(std::move(chars), &dict->buffers[2]));

  // Keys are not compared with values.size() here; keeping them in range is the caller's duty.
  auto node = primitive(ExportType::dictionary_int32_utf8(), std::move(keys));
  node->dictionary = ExportArray(std::move(dict));
  return ExportArray(std::move(node));
}

ExportArray ExportArray::dictionary_utf8(std::vector<std::int32_t> keys, std::span<const std::string> values) {
  return dictionary(std::move(keys), values);
}
ExportArray ExportArray::dictionary_utf8(ExportBuffer<std::int32_t> keys, std::span<const std::string> values) {
  return dictionary(std::move(keys), values);
}

ExportArray ExportArray::structure(std::vector<ExportArray> children, std::int64_t length) {
  // Every child must have exactly the struct's length; any mismatch is an internal fault, not an
  // error result.
  for (const auto& c : children)
    if (c.length() != length) fault("struct child length differs from the struct's");
  auto node = std::make_shared<Node>();
  node->type = ExportType::structure();
  node->length = length;
  node->buffers.assign(1, nullptr);
  node->children = std::move(children);
  return ExportArray(std::move(node));
}

std::int64_t ExportArray::length() const { return node_->length; }
const ExportType& ExportArray::type() const { return node_->type; }

void ExportArray::export_to(ArrowArray* out) const {
  const Node& n = *node_;
  // Each export makes a new private block with its own reference to the Node, so several exports
  // of one array can be live at once and each is released on its own.
  auto* p = new ArrayPrivate{node_, n.buffers, {}, {}, {}};
  p->children.resize(n.children.size());
  p->child_pointers.reserve(n.children.size());
  for (std::size_t i = 0; i < n.children.size(); ++i) {
    n.children[i].export_to(&p->children[i]);
    p->child_pointers.push_back(&p->children[i]);
  }
  if (n.dictionary) n.dictionary->export_to(&p->dictionary);
  *out = ArrowArray{};
  out->length = n.length;
  // Always 0, since no node carries a validity bitmap or is sliced.
  out->null_count = 0;
  out->offset = 0;
  out->n_buffers = static_cast<std::int64_t>(p->buffers.size());
  out->n_children = static_cast<std::int64_t>(p->child_pointers.size());
  out->buffers = p->buffers.data();
  out->children = p->child_pointers.empty() ? nullptr : p->child_pointers.data();
  out->dictionary = n.dictionary ? &p->dictionary : nullptr;
  out->release = release_tree<ArrayPrivate, ArrowArray>;
  out->private_data = p;
}

void export_field(const ExportField& field, ArrowSchema* out) {
  // A field is exported without children; struct schemas come only from export_struct_schema.
  fill_schema(out, field.type.format, field.name, field.nullable, {}, field.type.dictionary_format);
}

void export_struct_schema(std::span<const ExportField> fields, ArrowSchema* out) {
  // The schema of a record batch is a struct ("+s") with an empty name that is not nullable.
  fill_schema(out, "+s", "", false, fields, "");
}

}  // namespace lirn
