// Hand-built Arrow C Data structures for tests: arrays with chosen buffers, offsets and flaws, and batches.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "arrow/data_type.h"
#include "arrow/record_batch.h"

namespace lirn::arrow_fixture {

// A hand-built array tree. Buffers point into vectors the node owns; release counts its calls.
struct Node {
  // The C struct handed to the code under test; private_data points back at this Node so the
  // release callbacks can find it.
  ArrowArray array{};
  // Owns each buffer's bytes, and buffers points into these vectors. A test that replaces
  // storage[i] must reset buffers[i] as well, or the pointer dangles.
  std::vector<std::vector<std::uint8_t>> storage;
  std::vector<const void*> buffers;
  std::vector<std::unique_ptr<Node>> children;
  // array.children points into this vector, so add_child rebuilds it after each new child.
  std::vector<ArrowArray*> child_pointers;
  std::unique_ptr<Node> dictionary;
  // A counter owned by the test; null means releases are not counted.
  int* releases = nullptr;
};

// Counts the call and marks the array released by nulling release, as the Arrow C Data interface
// requires. It does not free the Node, which stays owned by its unique_ptr.
inline void count_release(ArrowArray* a) {
  auto* n = static_cast<Node*>(a->private_data);
  if (n->releases) ++*n->releases;
  a->release = nullptr;
}

// Copies the values' raw bytes. The memcpy is skipped for an empty vector, whose data() may be
// null.
template <class T>
std::vector<std::uint8_t> bytes(const std::vector<T>& v) {
  std::vector<std::uint8_t> b(v.size() * sizeof(T));
  if (!v.empty()) std::memcpy(b.data(), v.data(), b.size());
  return b;
}

// buffers: one entry per buffer; an empty optional-like marker (nullptr_t) is expressed by `null_buffers`.
inline std::unique_ptr<Node> make_node(std::int64_t length, std::int64_t offset, std::int64_t null_count,
                                std::vector<std::vector<std::uint8_t>> buffers, std::vector<bool> null_buffer = {}) {
  // A true null_buffer[i] makes buffer i a null pointer even though storage still holds a vector
  // for it; tests use this for an absent validity bitmap. Entries beyond null_buffer's length are
  // present.
  auto n = std::make_unique<Node>();
  n->storage = std::move(buffers);
  for (std::size_t i = 0; i < n->storage.size(); ++i) {
    const bool is_null = i < null_buffer.size() && null_buffer[i];
    n->buffers.push_back(is_null ? nullptr : n->storage[i].data());
  }
  n->array.length = length;
  n->array.offset = offset;
  n->array.null_count = null_count;
  n->array.n_buffers = static_cast<std::int64_t>(n->buffers.size());
  n->array.buffers = n->buffers.data();
  n->array.release = count_release;
  // The caller must keep the returned unique_ptr alive while anything reads or releases the array.
  n->array.private_data = n.get();
  return n;
}

inline void add_child(Node& parent, std::unique_ptr<Node> child) {
  parent.children.push_back(std::move(child));
  // Cleared and refilled, then array.children is reset, because growing the vector may move its
  // data.
  parent.child_pointers.clear();
  for (auto& c : parent.children) parent.child_pointers.push_back(&c->array);
  parent.array.n_children = static_cast<std::int64_t>(parent.children.size());
  parent.array.children = parent.child_pointers.data();
}

// The offset counts leading values that are skipped: 7 values with offset 2 give length 5. Buffer
// 0 is the absent bitmap.
inline std::unique_ptr<Node> f64_node(std::vector<double> v, std::int64_t offset = 0) {
  const auto len = static_cast<std::int64_t>(v.size()) - offset;
  return make_node(len, offset, 0, {{}, bytes(v)}, {true});
}

// The length is offsets.size() - 1 - offset, so offsets {0, 1, 2, 3} hold 3 strings.
inline std::unique_ptr<Node> utf8_node(std::vector<std::int32_t> offsets, std::string chars, std::int64_t offset = 0) {
  const auto len = static_cast<std::int64_t>(offsets.size()) - 1 - offset;
  return make_node(len, offset, 0, {{}, bytes(offsets), std::vector<std::uint8_t>(chars.begin(), chars.end())},
                   {true});
}

// A struct has only its validity buffer, absent here.
inline std::unique_ptr<Node> struct_node(std::int64_t length, std::int64_t offset) {
  return make_node(length, offset, 0, {{}}, {true});
}

inline Field field(std::string name, std::string format, std::vector<Field> children = {}) {
  ArrowSchema s{};
  Field f;
  f.name = std::move(name);
  f.type.format = format;
  // Parse the format through the real parser so the type ids match.
  s.format = f.type.format.c_str();
  s.release = [](ArrowSchema*) {};
  auto parsed = parse_schema(s);
  EXPECT_TRUE(parsed.has_value()) << format;
  f.type = parsed->type;
  f.type.children = std::move(children);
  return f;
}

inline std::shared_ptr<const Field> struct_schema(std::vector<Field> fields) {
  // Parsed as a childless "+s", then given the fields as children.
  return std::make_shared<const Field>(field("", "+s", std::move(fields)));
}


// Builds one record batch column by column; the schema can be shared by several batches.
class BatchBuilder {
public:
  // The root is a struct of `rows` rows. Columns are not checked against this length here, only
  // when the batch is imported.
  explicit BatchBuilder(std::int64_t rows) : root_(struct_node(rows, 0)) {}

  template <class T>
  BatchBuilder&& fixed(std::string name, std::string format, const std::vector<T>& values,
                      const std::vector<bool>& valid = {}) {
    // Buffer 0 is a bitmap built from valid, absent when valid is empty. A null_count of -1 leaves
    // the importer to count nulls from the bitmap. The rvalue return lets calls chain on a
    // temporary builder.
    auto node = make_node(static_cast<std::int64_t>(values.size()), 0, 0, {bitmap(valid), bytes(values)},
                          {valid.empty()});
    node->array.null_count = -1;
    return add(std::move(name), std::move(format), std::move(node));
  }

  BatchBuilder&& utf8(std::string name, const std::vector<std::string>& values, bool large = false,
                     const std::vector<bool>& valid = {}) {
    // Offsets are built as 64-bit and narrowed for the "u" format: values {"ab", "", "c"} give {0,
    // 2, 2, 3}.
    std::vector<std::int64_t> offsets{0};
    std::string chars;
    for (const auto& v : values) {
      chars += v;
      offsets.push_back(static_cast<std::int64_t>(chars.size()));
    }
    std::vector<std::uint8_t> offset_bytes;
    if (large) {
      offset_bytes = bytes(offsets);
    } else {
      offset_bytes = bytes(std::vector<std::int32_t>(offsets.begin(), offsets.end()));
    }
    auto node = make_node(static_cast<std::int64_t>(values.size()), 0, 0,
                          {bitmap(valid), offset_bytes, std::vector<std::uint8_t>(chars.begin(), chars.end())},
                          {valid.empty()});
    node->array.null_count = -1;
    return add(std::move(name), large ? "U" : "u", std::move(node));
  }

  // A dictionary-encoded Float64 column with Int32 keys.
  BatchBuilder&& dictionary_f64(std::string name, const std::vector<std::int32_t>& keys, std::vector<double> values) {
    auto node = make_node(static_cast<std::int64_t>(keys.size()), 0, 0, {{}, bytes(keys)}, {true});
    node->dictionary = f64_node(std::move(values));
    node->array.dictionary = &node->dictionary->array;
    // The field is parsed as a plain Int32 "i" and then made a Dictionary with Float64 values by
    // hand, so the schema parser's dictionary path is not used.
    Field f = field(name, "i");
    f.type.index_type = TypeId::Int32;
    f.type.id = TypeId::Dictionary;
    f.type.values = std::make_shared<const DataType>(field("", "g").type);
    fields_.push_back(std::move(f));
    add_child(*root_, std::move(node));
    return std::move(*this);
  }

  std::shared_ptr<const Field> schema() const { return struct_schema(fields_); }

  // Imports the batch under the given schema (default: its own); the batch owns the storage from then on.
  RecordBatch build(std::shared_ptr<const Field> schema = nullptr) {
    // Hands the tree over: the replaced release deletes the root Node, and its unique_ptrs delete
    // the children and dictionary. From here the batch owns the storage and root_ is left empty.
    Node* root = root_.release();
    root->array.release = [](ArrowArray* a) {
      delete static_cast<Node*>(a->private_data);
      a->release = nullptr;
    };
    auto batch = RecordBatch::from_struct(&root->array, schema ? schema : this->schema());
    // An import failure is thrown with its message, so a fixture mistake stops the test at once.
    if (!batch) throw std::runtime_error(batch.error().message);
    return std::move(*batch);
  }

private:
  static std::vector<std::uint8_t> bitmap(const std::vector<bool>& valid) {
    // One byte more than needed. Bit i % 8 of byte i / 8 is set for a valid slot, least
    // significant bit first, so {1, 0, 1} gives 0b101.
    std::vector<std::uint8_t> b((valid.size() + 7) / 8 + 1, 0);
    for (std::size_t i = 0; i < valid.size(); ++i)
      if (valid[i]) b[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    return b;
  }
  BatchBuilder&& add(std::string name, std::string format, std::unique_ptr<Node> node) {
    fields_.push_back(field(std::move(name), std::move(format)));
    add_child(*root_, std::move(node));
    return std::move(*this);
  }

  std::unique_ptr<Node> root_;
  std::vector<Field> fields_;
};

}  // namespace lirn::arrow_fixture
