// Import of Arrow C Data structures: schema parsing, validation of hand-built (also malformed) arrays,
// sliced structs, and the round trip through our own exported stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "arrow/array_view.h"
#include "arrow/data_type.h"
#include "arrow/export_batch.h"
#include "arrow/record_batch.h"
#include "arrow/stream_reader.h"
#include "arrow_fixture.h"

namespace lirn {
namespace {

using namespace arrow_fixture;

// Each case parses a one-level schema, with a dictionary schema when one is given, and compares
// type_name. The decimal format has no mapped type, so its expected name quotes the format.
TEST(ArrowSchemaTest, FormatsParseToTheirTypeNames) {
  struct Case {
    const char* format;
    const char* dictionary;
    const char* name;
  } cases[] = {
      {"l", nullptr, "Int64"},
      {"U", nullptr, "LargeUtf8"},
      {"u", nullptr, "Utf8"},
      {"f", nullptr, "Float32"},
      {"e", nullptr, "Float16"},
      {"tss:", nullptr, "Timestamp(Second, None)"},
      {"tsn:Asia/Shanghai", nullptr, "Timestamp(Nanosecond, Some(\"Asia/Shanghai\"))"},
      {"tsu:UTC", nullptr, "Timestamp(Microsecond, Some(\"UTC\"))"},
      {"i", "u", "Dictionary(Int32, Utf8)"},
      {"c", "g", "Dictionary(Int8, Float64)"},
      {"tdD", nullptr, "Date32"},
      {"d:10,2", nullptr, "format 'd:10,2'"},
  };
  // dict is linked only when c.dictionary is set; otherwise its null format is never read.
  for (const auto& c : cases) {
    ArrowSchema dict{};
    dict.format = c.dictionary;
    dict.release = [](ArrowSchema*) {};
    ArrowSchema s{};
    s.format = c.format;
    s.name = "x";
    s.release = [](ArrowSchema*) {};
    if (c.dictionary) s.dictionary = &dict;
    auto f = parse_schema(s);
    ASSERT_TRUE(f.has_value()) << c.format;
    EXPECT_EQ(type_name(f->type), c.name);
  }
}

// Three refusals: the unknown timestamp unit in "tsx:", a Float64 used as a dictionary's index
// type, and a struct that claims two children but has no children array.
TEST(ArrowSchemaTest, RefusesBrokenSchemas) {
  ArrowSchema bad_ts{};
  bad_ts.format = "tsx:";
  bad_ts.release = [](ArrowSchema*) {};
  EXPECT_FALSE(parse_schema(bad_ts).has_value());

  ArrowSchema float_dict{};
  float_dict.format = "u";
  float_dict.release = [](ArrowSchema*) {};
  ArrowSchema float_index{};
  float_index.format = "g";
  float_index.dictionary = &float_dict;
  float_index.release = [](ArrowSchema*) {};
  EXPECT_FALSE(parse_schema(float_index).has_value());

  ArrowSchema no_children{};
  no_children.format = "+s";
  no_children.n_children = 2;
  no_children.release = [](ArrowSchema*) {};
  EXPECT_FALSE(parse_schema(no_children).has_value());
}

TEST(ArrowImportTest, SlicedStructFoldsItsOffsetIntoEveryColumn) {
  // struct offset 1 over children with offsets 2 and 1; row i of the batch is child row 1 + i (+ own offset).
  int releases = 0;
  // Root offset 1 plus child offset 2 make batch row 0 read x's slot 3, value 11.
  auto root = struct_node(3, 1);
  root->releases = &releases;
  add_child(*root, f64_node({0, 0, 10, 11, 12, 13, 14}, 2));
  // validity of the string child: slots 0..5, slot 3 null
  auto strings = utf8_node({0, 1, 3, 6, 6, 8, 9}, "abbccc" "ddz", 1);
  // Assigning storage[0] gives it new bytes, so buffers[0] is pointed at them again.
  strings->storage[0] = {0b110111};
  strings->buffers[0] = strings->storage[0].data();
  strings->array.null_count = -1;
  add_child(*root, std::move(strings));
  auto schema = struct_schema({field("x", "g"), field("s", "u")});

  auto batch = RecordBatch::from_struct(&root->array, schema);
  ASSERT_TRUE(batch.has_value()) << batch.error().message;
  EXPECT_EQ(batch->num_rows(), 3);
  // from_struct takes the struct over and nulls the caller's release, so releases stays 0 while
  // the batch lives.
  EXPECT_EQ(root->array.release, nullptr);  // taken over
  const auto x = batch->column(0).values<double>();
  EXPECT_EQ(std::vector<double>(x.begin(), x.end()), (std::vector<double>{11, 12, 13}));
  const ArrayView& s = batch->column(1);
  EXPECT_EQ(s.string(0), "ccc");
  EXPECT_FALSE(s.is_valid(1));
  EXPECT_EQ(s.string(2), "dd");
  EXPECT_EQ(s.null_count(), 1);
  EXPECT_EQ(batch->find_column("s"), 1u);
  EXPECT_EQ(batch->find_column("S"), std::nullopt);
  EXPECT_EQ(releases, 0);
  // Assigning a new result drops the last owner, which calls the root's release exactly once.
  batch = RecordBatch::from_struct(nullptr, schema);  // drop the only owner
  EXPECT_EQ(releases, 1);
}

TEST(ArrowImportTest, DictionaryKeysAreCheckedOnlyInValidSlots) {
  auto schema = std::make_shared<Field>();
  {
    ArrowSchema values{};
    values.format = "g";
    values.release = [](ArrowSchema*) {};
    ArrowSchema keys{};
    keys.format = "i";
    keys.dictionary = &values;
    keys.release = [](ArrowSchema*) {};
    *schema = *parse_schema(keys);
  }
  for (bool null_slot : {true, false}) {
    int releases = 0;
    // Keys {1, 7, 0} against a two-value dictionary: 7 is out of range but sits in slot 1, which
    // bitmap 0b101 marks null.
    auto keys = make_node(3, 0, null_slot ? 1 : 0, {{0b101}, bytes(std::vector<std::int32_t>{1, 7, 0})},
                          {false, false});
    // Without the bitmap every slot is valid, so key 7 is checked and the import fails.
    if (!null_slot) keys->buffers[0] = nullptr;
    keys->releases = &releases;
    keys->dictionary = f64_node({2.5, 3.5});
    keys->array.dictionary = &keys->dictionary->array;
    auto view = import_array(&keys->array, schema);
    EXPECT_EQ(view.has_value(), null_slot);
    if (!null_slot) {
      EXPECT_NE(view.error().message.find("out of range"), std::string::npos) << view.error().message;
      EXPECT_EQ(releases, 1);  // a refused array is released at once
    } else {
      EXPECT_EQ(view->dictionary().values<double>()[1], 3.5);
    }
  }
}

TEST(ArrowImportTest, MalformedArraysAreErrorsNotCrashes) {
  struct Case {
    const char* what;
    std::function<void(Node&)> spoil;
  };
  // Each case breaks one thing in an otherwise valid two-column batch, and every refusal must
  // still release the input once.
  const std::vector<Case> cases = {
      {"wrong buffer count", [](Node& r) { r.children[0]->array.n_buffers = 1; }},
      {"missing child", [](Node& r) { r.array.n_children = 1; }},
      {"null child pointer", [](Node& r) { r.child_pointers[1] = nullptr; }},
      {"child shorter than struct", [](Node& r) { r.array.length = 4; }},
      {"negative offset", [](Node& r) { r.children[0]->array.offset = -1; }},
      {"negative length", [](Node& r) { r.array.length = -2; }},
      {"nulls without bitmap", [](Node& r) { r.children[0]->array.null_count = 2; }},
      {"null data buffer", [](Node& r) { r.children[0]->buffers[1] = nullptr; }},
      {"decreasing string offsets",
       [](Node& r) { reinterpret_cast<std::int32_t*>(r.children[1]->storage[1].data())[2] = 0; }},
      {"negative string offset",
       [](Node& r) { reinterpret_cast<std::int32_t*>(r.children[1]->storage[1].data())[0] = -5; }},
      {"string data missing", [](Node& r) { r.children[1]->buffers[2] = nullptr; }},
      {"released child", [](Node& r) { r.children[0]->array.release = nullptr; }},
  };
  auto schema = struct_schema({field("x", "g"), field("s", "u")});
  for (const auto& c : cases) {
    int releases = 0;
    auto root = struct_node(3, 0);
    root->releases = &releases;
    add_child(*root, f64_node({1, 2, 3}));
    add_child(*root, utf8_node({0, 1, 2, 3}, "abc"));
    c.spoil(*root);
    auto batch = RecordBatch::from_struct(&root->array, schema);
    EXPECT_FALSE(batch.has_value()) << c.what;
    EXPECT_EQ(releases, 1) << c.what;
  }
}

TEST(ArrowImportTest, LongStringArrayNamesItsFirstDecreasingOffset) {
  // Long enough to be checked in chunks on several threads: the first decrease is named, not the first
  // one a thread happens to find.
  constexpr std::int64_t kLength = 1'000'000;
  for (std::int64_t bad : {std::int64_t{1}, std::int64_t{4096}, std::int64_t{4097}, std::int64_t{9000},
                           std::int64_t{600'000}, kLength}) {
    // Each string is one character, so offsets[i] = i.
    std::vector<std::int32_t> offsets(kLength + 1);
    for (std::size_t i = 0; i < offsets.size(); ++i) offsets[i] = static_cast<std::int32_t>(i);
    // offsets[bad] becomes bad - 2, so the first decrease is exactly at bad. The decreases placed
    // at bad + 2 and at 900000 must not be named instead.
    offsets[static_cast<std::size_t>(bad)] = offsets[static_cast<std::size_t>(bad) - 1] - 1;
    if (bad + 2 <= kLength) offsets[static_cast<std::size_t>(bad) + 2] = 0;  // a later decrease is not the one named
    if (bad < 900'000) offsets[900'000] = 0;
    auto node = utf8_node(offsets, std::string(kLength, 'a'));
    auto view = import_array(&node->array, std::make_shared<const Field>(field("s", "u")));
    ASSERT_FALSE(view.has_value()) << bad;
    EXPECT_EQ(view.error().message, "string offsets decrease at position " + std::to_string(bad));
  }
}

TEST(ArrowImportTest, OffsetsCheckedTogetherReportTheFirstArraysFault) {
  // Arrays whose offsets are checked in one pass: the fault reported is the one that checking them one
  // by one, in order, meets first, though a later array decreases at an earlier position.
  constexpr std::int64_t kLength = 600'000;
  // Builds ascending offsets with one decrease at bad; a bad of 0 leaves them ascending.
  const auto offsets_with = [](std::int64_t bad) {
    std::vector<std::int32_t> offsets(kLength + 1);
    for (std::size_t i = 0; i < offsets.size(); ++i) offsets[i] = static_cast<std::int32_t>(i);
    if (bad > 0) offsets[static_cast<std::size_t>(bad)] = offsets[static_cast<std::size_t>(bad) - 1] - 1;
    return offsets;
  };
  struct Array {
    std::int64_t bad;  // the decreasing offset, or 0
    bool chars = true;
    std::int32_t first = 0;
  };
  struct Case {
    std::vector<Array> arrays;
    std::string error;  // empty: passes
  };
  // The missing data buffer and the negative first offset are both reported only by run(), since
  // each import_array succeeds under deferral. In the second case the third array's decrease at
  // position 3 loses to the second array's at 500000.
  const std::vector<Case> cases = {
      {{{0}, {0}, {0}}, ""},
      {{{0}, {500'000}, {3}}, "string offsets decrease at position 500000"},
      {{{0, false}, {1}}, "string array without a data buffer"},
      {{{0, true, -4}, {1}}, "string offset -4 is negative"},
      {{{0}, {0}, {kLength}}, "string offsets decrease at position 600000"},
  };
  const auto schema = std::make_shared<const Field>(field("s", "u"));
  for (const Case& c : cases) {
    OffsetChecks deferred;
    std::vector<std::unique_ptr<Node>> nodes;  // the buffers the views read
    std::vector<ArrayView> views;
    for (const Array& a : c.arrays) {
      auto offsets = offsets_with(a.bad);
      offsets[0] = a.first;
      auto node = utf8_node(offsets, std::string(kLength, 'a'));
      if (!a.chars) node->buffers[2] = nullptr;
      auto view = import_array(&node->array, schema, &deferred);
      ASSERT_TRUE(view.has_value()) << view.error().message;
      views.push_back(std::move(*view));
      nodes.push_back(std::move(node));
    }
    // run() reports the first fault in array order and leaves no checks queued. An empty expected
    // error means run() must succeed.
    auto checked = deferred.run();
    EXPECT_EQ(checked.has_value() ? "" : checked.error().message, c.error);
    EXPECT_TRUE(deferred.empty());
  }
}

TEST(ArrowImportTest, BatchesOfTwoToTheThirtyTwoRowsAreRefused) {
  // The struct has no children and no buffers, so only the row count decides: 2^32 - 1 rows are
  // accepted and 2^32 rows are refused.
  for (std::int64_t rows : {(std::int64_t{1} << 32) - 1, std::int64_t{1} << 32}) {
    auto root = struct_node(rows, 0);
    auto batch = RecordBatch::from_struct(&root->array, struct_schema({}));
    EXPECT_EQ(batch.has_value(), rows < (std::int64_t{1} << 32)) << rows;
  }
}

TEST(ArrowImportTest, NullCountMinusOneCountsTheBitmap) {
  auto node = f64_node({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  // Bytes 0b01010101 and 0b11 over ten slots clear bits 1, 3, 5 and 7, which makes 4 nulls. Bits 3
  // to 9 also hold 4 set bits: 4, 6, 8 and 9.
  node->storage[0] = {0b01010101, 0b11};
  node->buffers[0] = node->storage[0].data();
  node->array.null_count = -1;
  auto view = import_array(&node->array, std::make_shared<const Field>(field("x", "g")));
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->null_count(), 4);
  EXPECT_EQ(count_set_bits(node->storage[0].data(), 3, 7), 4);
}

TEST(ArrowExportTest, StreamRoundTripKeepsTypesValuesAndEndsAfterOneBatch) {
  // The empty name and the non-ASCII "Zürich" test zero-length and multibyte dictionary entries.
  const std::vector<std::string> names = {"AAPL", "", "Zürich"};
  auto batch = ExportBatch::make(
      {{"dt", ExportType::timestamp_ns(), false},
       {"symbol", ExportType::dictionary_int32_utf8(), false},
       {"f", ExportType::float64(), true}},
      {ExportArray::timestamp_ns({-1, 0, 86'400'000'000'000}), ExportArray::dictionary_utf8({2, 0, 2}, names),
       ExportArray::float64({1.5, std::numeric_limits<double>::quiet_NaN(), -0.0})});
  ASSERT_TRUE(batch.has_value()) << batch.error().message;
  ArrowArrayStream stream{};
  // The batch is moved into the stream, and StreamReader::open takes the stream over, nulling its
  // release.
  export_stream(std::move(*batch), &stream);
  auto reader = StreamReader::open(&stream);
  ASSERT_TRUE(reader.has_value()) << reader.error().message;
  EXPECT_EQ(stream.release, nullptr);
  const Field& schema = *reader->schema();
  ASSERT_EQ(schema.type.children.size(), 3u);
  EXPECT_EQ(type_name(schema.type.children[0].type), "Timestamp(Nanosecond, None)");
  EXPECT_EQ(type_name(schema.type.children[1].type), "Dictionary(Int32, Utf8)");
  EXPECT_FALSE(schema.type.children[1].nullable);
  EXPECT_TRUE(schema.type.children[2].nullable);

  auto first = reader->next();
  ASSERT_TRUE(first.has_value() && first->has_value());
  const RecordBatch& b = **first;
  EXPECT_EQ(b.column(0).values<std::int64_t>()[0], -1);
  const ArrayView& sym = b.column(1);
  // Row 0's key is 2, which names "Zürich".
  EXPECT_EQ(sym.dictionary().string(sym.values<std::int32_t>()[0]), "Zürich");
  EXPECT_EQ(sym.dictionary().string(1), "");
  EXPECT_TRUE(std::isnan(b.column(2).values<double>()[1]));
  // NaN and negative zero must come back unchanged; signbit tells -0.0 from 0.0.
  EXPECT_TRUE(std::signbit(b.column(2).values<double>()[2]));
  // After the one batch, next() succeeds with an empty optional, marking the end of the stream.
  auto end = reader->next();
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->has_value());
}

TEST(ArrowExportTest, MismatchedBatchesAreRefused) {
  // Three refusals: a field with no array, a timestamp field given Float64 data, and two columns
  // of different lengths.
  EXPECT_FALSE(ExportBatch::make({{"a", ExportType::float64(), true}}, {}).has_value());
  EXPECT_FALSE(
      ExportBatch::make({{"a", ExportType::timestamp_ns(), true}}, {ExportArray::float64({1})}).has_value());
  EXPECT_FALSE(ExportBatch::make({{"a", ExportType::float64(), true}, {"b", ExportType::float64(), true}},
                                 {ExportArray::float64({1}), ExportArray::float64({1, 2})})
                   .has_value());
}

TEST(ArrowExportTest, ExportedBuffersOutliveTheExporterAndAreSharedNotCopied) {
  auto column = ExportArray::float64({1, 2, 3});
  ArrowArray a{}, b{};
  column.export_to(&a);
  column.export_to(&b);
  // Both exports point at the same data buffer.
  EXPECT_EQ(a.buffers[1], b.buffers[1]);
  // Reassigning the column leaves the exported data readable, and releasing a keeps b's data
  // readable too.
  column = ExportArray::float64({});
  EXPECT_EQ(static_cast<const double*>(a.buffers[1])[2], 3.0);
  // Releasing nulls the callback, as the C Data interface requires.
  a.release(&a);
  EXPECT_EQ(a.release, nullptr);
  EXPECT_EQ(static_cast<const double*>(b.buffers[1])[0], 1.0);
  b.release(&b);
}

}  // namespace
}  // namespace lirn
