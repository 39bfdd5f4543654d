// Panel extraction: the fused pass (extract_panel over the batches in place) against the textbook route
// (concatenate the batches, convert each whole column, then gather per instrument), on the same imported
// batches in one run. Reports seconds and peak heap growth of each, and their ratios.
//
//   lirn_panel_bench [INSTRUMENTS DATES FIELDS BATCH_ROWS]     defaults: 4000 750 8 65536
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "arrow/c_abi.h"
#include "arrow/record_batch.h"
#include "session/panel_extraction.h"

using namespace lirn;

// Heap accounting: current and peak bytes handed out by operator new (as malloc sized the blocks).
namespace {
// Bytes held by live blocks from the replaced operator new, counted by malloc_usable_size, so a
// block may count more than was requested.
std::size_t g_current = 0;
// measure resets this to g_current before each run, so g_peak minus the run's base is that run's
// peak heap growth.
std::size_t g_peak = 0;
}  // namespace

// GCC cannot see that these replacements pair malloc with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  void* p = std::malloc(n);
  if (p == nullptr) throw std::bad_alloc();
  // The usable size is added rather than n, so that operator delete, which only sees the pointer,
  // subtracts exactly the same amount for the same block.
  g_current += malloc_usable_size(p);
  g_peak = std::max(g_peak, g_current);
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  g_current -= malloc_usable_size(p);
  std::free(p);
}
// The sized form ignores the size and forwards, so both delete routes subtract the usable size.
void operator delete(void* q, std::size_t) noexcept { operator delete(q); }

namespace {

// One input batch in the C Data layout: dt (timestamp ns), symbol (Utf8), fields (Float64), one Int64 field.
struct InputBatch {
  // Nanosecond timestamps, one per row; dt.size() is the batch's row count.
  std::vector<std::int64_t> dt;
  // Utf8 offsets into chars: make_input starts them at 0 and appends the end of each row's name,
  // so they hold rows + 1 entries.
  std::vector<std::int32_t> offsets;
  std::string chars;
  std::vector<std::vector<double>> fields;
  std::vector<std::int64_t> volume;

  // Per child column, the buffer pointers in C Data order: a null validity bitmap first, then the
  // data, or the offsets and chars for the symbol.
  std::vector<std::vector<const void*>> buffers;
  std::vector<ArrowArray> children;
  std::vector<ArrowArray*> child_pointers;
  // root.children points into child_pointers and each child's buffers into buffers, so the
  // exported root is only usable while this batch and these vectors stay unchanged.
  ArrowArray root{};

  // Builds a C Data view over the batch's own vectors without copying their values; the children
  // follow the schema order dt, symbol, f0..., volume, so there are fields + 3 of them.
  ArrowArray* export_array() {
    const auto rows = static_cast<std::int64_t>(dt.size());
    buffers.clear();
    buffers.push_back({nullptr, dt.data()});
    buffers.push_back({nullptr, offsets.data(), chars.data()});
    for (auto& f : fields) buffers.push_back({nullptr, f.data()});
    buffers.push_back({nullptr, volume.data()});
    children.assign(buffers.size(), ArrowArray{});
    child_pointers.clear();
    for (std::size_t i = 0; i < buffers.size(); ++i) {
      ArrowArray& c = children[i];
      c.length = rows;
      c.n_buffers = static_cast<std::int64_t>(buffers[i].size());
      c.buffers = buffers[i].data();
      // Release only marks the array released, since the values stay owned by the batch.
      c.release = [](ArrowArray* a) { a->release = nullptr; };
      child_pointers.push_back(&c);
    }
    root = ArrowArray{};
    root.length = rows;
    root.n_buffers = 1;
    // The struct itself has one buffer, a null validity bitmap, so no struct row is null.
    static const void* no_validity[1] = {nullptr};
    root.buffers = no_validity;
    root.n_children = static_cast<std::int64_t>(children.size());
    root.children = child_pointers.data();
    root.release = [](ArrowArray* a) { a->release = nullptr; };
    return &root;
  }
};

// The struct schema matching export_array: the Arrow format codes tsn: (nanosecond timestamp), u
// (Utf8), g (Float64) and l (Int64) agree with the type ids set beside them.
std::shared_ptr<const Field> input_schema(int fields) {
  auto schema = std::make_shared<Field>();
  schema->type.id = TypeId::Struct;
  schema->type.format = "+s";
  auto add = [&](std::string name, TypeId id, std::string format) {
    Field f;
    f.name = std::move(name);
    f.type.id = id;
    f.type.format = std::move(format);
    if (id == TypeId::Timestamp) f.type.unit = TimestampUnit::Nanosecond;
    schema->type.children.push_back(std::move(f));
  };
  add("dt", TypeId::Timestamp, "tsn:");
  add("symbol", TypeId::Utf8, "u");
  for (int i = 0; i < fields; ++i) add("f" + std::to_string(i), TypeId::Float64, "g");
  add("volume", TypeId::Int64, "l");
  return schema;
}

// Date-major rows (every instrument on every date), as panel files usually come.
std::vector<InputBatch> make_input(int instruments, int dates, int fields, std::size_t batch_rows) {
  // A fixed seed gives every run the same values.
  std::mt19937_64 rng(42);
  std::normal_distribution<double> normal;
  std::vector<std::string> names;
  for (int i = 0; i < instruments; ++i) names.push_back("SH" + std::to_string(600000 + i));
  std::vector<InputBatch> batches;
  // Row r is date r / instruments and instrument r % instruments; with 4000 instruments, row 4001
  // is date 1 of SH600001.
  for (std::size_t row = 0, total = std::size_t(instruments) * dates; row < total; ++row) {
    // A batch is opened whenever the last one is full, so all but the last hold batch_rows rows:
    // the defaults give 3,000,000 rows, 45 full batches and one of 50,880.
    if (batches.empty() || batches.back().dt.size() == batch_rows) {
      batches.emplace_back();
      batches.back().offsets.push_back(0);
      batches.back().fields.resize(fields);
    }
    InputBatch& b = batches.back();
    // Date index times the nanoseconds in one day, so consecutive dates are one day apart.
    b.dt.push_back(static_cast<std::int64_t>(row / instruments) * 86'400'000'000'000);
    b.chars += names[row % instruments];
    b.offsets.push_back(static_cast<std::int32_t>(b.chars.size()));
    for (auto& f : b.fields) f.push_back(normal(rng));
    b.volume.push_back(static_cast<std::int64_t>(rng() % 1'000'000));
  }
  return batches;
}

// The textbook route: one concatenated copy of every column, whole-column conversion, then a gather.
Panel concatenate_then_gather(const std::vector<RecordBatch>& batches) {
  // Needs at least one batch; column 0 is dt, column 1 the symbol, and the names of the value
  // columns come from the first batch.
  const RecordBatch& first = batches.front();
  std::size_t total = 0;
  for (const auto& b : batches) total += static_cast<std::size_t>(b.num_rows());
  // Concatenate.
  std::vector<std::int64_t> dt;
  std::vector<std::string_view> symbols;
  std::vector<std::vector<double>> columns(first.num_columns() - 2);
  dt.reserve(total);
  symbols.reserve(total);
  for (auto& c : columns) c.reserve(total);
  for (const auto& b : batches) {
    for (auto v : b.column(0).values<std::int64_t>()) dt.push_back(v);
    for (std::int64_t i = 0; i < b.num_rows(); ++i) symbols.push_back(b.column(1).string(i));
    for (std::size_t c = 2; c < b.num_columns(); ++c) {
      // Int64 columns are converted to double here; every other value column is read as doubles.
      if (b.field(c).type.id == TypeId::Int64) {
        for (auto v : b.column(c).values<std::int64_t>()) columns[c - 2].push_back(static_cast<double>(v));
      } else {
        for (auto v : b.column(c).values<double>()) columns[c - 2].push_back(v);
      }
    }
  }
  // Instrument numbers.
  std::unordered_map<std::string_view, std::uint32_t> numbers;
  std::vector<std::string> names;
  std::vector<std::uint32_t> number(total);
  for (std::size_t r = 0; r < total; ++r) {
    // Numbers are handed out in order of first appearance, so with date-major input the first
    // date's instruments get 0, 1, 2 and so on.
    auto [it, added] = numbers.try_emplace(symbols[r], static_cast<std::uint32_t>(names.size()));
    if (added) names.emplace_back(symbols[r]);
    number[r] = it->second;
  }
  // Whole-column date conversion.
  std::vector<DateTime> dates(total);
  for (std::size_t r = 0; r < total; ++r) dates[r] = DateTime::from_nanos(dt[r]);
  // Group: row list by instrument, then gather.
  std::vector<std::size_t> start(names.size() + 1, 0);
  for (auto n : number) ++start[n + 1];
  for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
  std::vector<std::size_t> order(total);
  std::vector<std::size_t> cursor(start.begin(), start.end() - 1);
  // Rows are placed in ascending r, so each instrument's rows keep their input order.
  for (std::size_t r = 0; r < total; ++r) order[cursor[number[r]]++] = r;
  Panel panel;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::vector<DateTime> d;
    FieldMap fields;
    for (std::size_t k = start[i]; k < start[i + 1]; ++k) d.push_back(dates[order[k]]);
    for (std::size_t c = 0; c < columns.size(); ++c) {
      std::vector<double> v;
      v.reserve(start[i + 1] - start[i]);
      for (std::size_t k = start[i]; k < start[i + 1]; ++k) v.push_back(columns[c][order[k]]);
      fields.emplace(normalize_field_name(first.field(c + 2).name), std::move(v));
    }
    panel.emplace(names[i], *FactorData::create(std::move(d), std::move(fields)));
  }
  return panel;
}

struct Measure {
  // Best time over the repeats; peak_bytes is overwritten each repeat, so it holds the last
  // repeat's growth.
  double seconds = 1e300;
  std::size_t peak_bytes = 0;
};

template <class F>
Measure measure(F&& run, int repeats) {
  Measure m;
  for (int r = 0; r < repeats; ++r) {
    const std::size_t base = g_current;
    // Resetting the peak to the current level makes g_peak - base the growth during this run
    // alone.
    g_peak = g_current;
    const auto start = std::chrono::steady_clock::now();
    {
      // The panel is destroyed inside the timed block, so freeing it counts in the time, and an
      // empty result aborts.
      Panel p = run();
      if (p.empty()) std::abort();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    m.seconds = std::min(m.seconds, took.count());
    m.peak_bytes = g_peak - base;
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const int instruments = argc > 1 ? std::atoi(argv[1]) : 4000;
  const int dates = argc > 2 ? std::atoi(argv[2]) : 750;
  const int fields = argc > 3 ? std::atoi(argv[3]) : 8;
  const std::size_t batch_rows = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 65536;

  auto inputs = make_input(instruments, dates, fields, batch_rows);
  auto schema = input_schema(fields);
  std::vector<RecordBatch> batches;
  for (auto& in : inputs) {
    auto b = RecordBatch::from_struct(in.export_array(), schema);
    if (!b) {
      std::fprintf(stderr, "import failed: %s\n", b.error().message.c_str());
      return 1;
    }
    batches.push_back(std::move(*b));
  }
  const std::size_t rows = std::size_t(instruments) * dates;
  // Per row, 8 bytes for each of the fields + 1 value columns plus 8 for the date: the defaults
  // give 3,000,000 × 80 bytes, shown as 240 MB.
  const double panel_bytes = double(rows) * (8.0 * (fields + 1) + 8.0);

  // Both routes read the same imported batches, three repeats each, the fused route first.
  const Measure fused = measure([&] { return *extract_panel(batches); }, 3);
  const Measure textbook = measure([&] { return concatenate_then_gather(batches); }, 3);
  std::printf("rows %zu, instruments %d, fields %d+1, batches %zu; one panel copy = %.0f MB\n", rows, instruments,
              fields, batches.size(), panel_bytes / 1e6);
  std::printf("%-26s %9s %12s\n", "route", "seconds", "peak MB");
  std::printf("%-26s %9.3f %12.0f\n", "extract_panel (fused)", fused.seconds, fused.peak_bytes / 1e6);
  std::printf("%-26s %9.3f %12.0f\n", "concatenate then gather", textbook.seconds, textbook.peak_bytes / 1e6);
  std::printf("ratios textbook/fused: time %.2fx, peak memory %.2fx\n", textbook.seconds / fused.seconds,
              double(textbook.peak_bytes) / double(fused.peak_bytes));
  return 0;
}
