#include "session/window_gather.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/fault.h"
#include "common/line_scatter.h"
#include "common/streaming_store.h"
#include "common/thread_pool.h"

namespace lirn {
namespace {

// Input rows read per window: a window's order and the open lines of its instruments stay in the first
// cache levels.
constexpr std::size_t kWindowRows = PanelPlan::kWindowRows;
// Rows per run while the row columns of a window are computed, and row columns computed together.
constexpr std::size_t kRunRows = 2048;
constexpr std::size_t kColumnsPerGroup = 4;
// Most bytes a gathering thread keeps for the next piece or call.
constexpr std::size_t kKeptScratchBytes = std::size_t{4} << 20;
constexpr std::size_t kLineBytes = 64;
// Most bytes a gathering task holds in open lines (one per instrument of its piece and column) before it
// copies its runs out as they are instead.
constexpr std::size_t kHeldLinesBudget = std::size_t{8} << 20;

using Piece = PanelPlan::Piece;

// A value read as it is.
constexpr auto same = [](auto v) { return v; };

template <class T>
void convert_rows(const ArrayView& view, std::int64_t begin, std::int64_t end, double* out) {
  const T* values = view.values<T>().data();
  if (view.null_count() == 0) {
    for (std::int64_t r = begin; r < end; ++r) *out++ = static_cast<double>(values[r]);
  } else {
    for (std::int64_t r = begin; r < end; ++r)
      *out++ = view.is_valid(r) ? static_cast<double>(values[r]) : std::numeric_limits<double>::quiet_NaN();
  }
}

// Rows [begin, end) of a field column as doubles, nulls as NaN: the column's own memory when it holds
// doubles and no null, else converted into scratch.
std::span<const double> field_rows(const ArrayView& view, std::int64_t begin, std::int64_t end,
                                   std::vector<double>& scratch) {
  const auto n = static_cast<std::size_t>(end - begin);
  if (view.type().id == TypeId::Float64 && view.null_count() == 0)
    return view.values<double>().subspan(static_cast<std::size_t>(begin), n);
  if (scratch.size() < n) scratch.resize(n);
  double* out = scratch.data();
  switch (view.type().id) {
    case TypeId::Int8: convert_rows<std::int8_t>(view, begin, end, out); break;
    case TypeId::UInt8: convert_rows<std::uint8_t>(view, begin, end, out); break;
    case TypeId::Int16: convert_rows<std::int16_t>(view, begin, end, out); break;
    case TypeId::UInt16: convert_rows<std::uint16_t>(view, begin, end, out); break;
    case TypeId::Int32: convert_rows<std::int32_t>(view, begin, end, out); break;
    case TypeId::UInt32: convert_rows<std::uint32_t>(view, begin, end, out); break;
    case TypeId::Int64: convert_rows<std::int64_t>(view, begin, end, out); break;
    case TypeId::UInt64: convert_rows<std::uint64_t>(view, begin, end, out); break;
    case TypeId::Float32: convert_rows<float>(view, begin, end, out); break;
    case TypeId::Float64: convert_rows<double>(view, begin, end, out); break;
    default: fault("not a field type");
  }
  return {out, n};
}

// The rows of one window of a piece by instrument. Most windows of a table listed date after date repeat
// the instruments of their first rows in one order, row after row: the rows of the instrument at row j
// are then j, j + period, j + 2 period ... Other windows are put in order by a stable counting sort by
// local number: the rows in that order, and each instrument's first position in it and row count.
struct WindowOrder {
  std::span<std::uint32_t> order;  // rows of the window, instrument after instrument
  std::span<std::uint32_t> first;  // by local number
  std::span<std::uint32_t> count;  // by local number
  const std::uint32_t* local = nullptr;
  std::size_t rows = 0;
  std::size_t period = 0;  // nonzero for a repeating window

  // The rows local_in[0 .. n) of a window whose repeat period (or 0) is known.
  void arrange(const std::uint32_t* local_in, std::size_t n, std::size_t repeat) {
    local = local_in;
    rows = n;
    period = repeat;
    if (period == 0) sort();
  }

  // Calls run(local number, its row count, its values in row order) for every instrument of the window;
  // element i of the values is convert(values[row of its i-th row]).
  template <class U, class F, class Run>
  void for_each_run(const U* values, F convert, Run run) const {
    if (period != 0) {
      const std::size_t whole = rows / period, extra = rows % period;
      for (std::size_t j = 0; j < period; ++j)
        run(local[j], static_cast<std::uint32_t>(whole + (j < extra)), Strided<U, F>{values + j, period, convert});
    } else {
      for (std::uint32_t l = 0; l < count.size(); ++l)
        if (count[l] != 0) run(l, count[l], Arranged<U, F>{order.data() + first[l], values, convert});
    }
  }

  // Moves each instrument's next slot past its rows of the window.
  void advance(std::span<std::uint64_t> next) const {
    if (period != 0) {
      const std::size_t whole = rows / period, extra = rows % period;
      for (std::size_t j = 0; j < period; ++j) next[local[j]] += whole + (j < extra);
    } else {
      for (std::size_t l = 0; l < count.size(); ++l) next[l] += count[l];
    }
  }

private:
  void sort() {
    std::fill(count.begin(), count.end(), 0);
    for (std::size_t r = 0; r < rows; ++r) ++count[local[r]];
    for (std::uint32_t l = 0, sum = 0; l < count.size(); ++l) {
      first[l] = sum;
      sum += count[l];
    }
    const std::span<std::uint32_t> cursor = first;  // advanced here, set back below
    for (std::size_t r = 0; r < rows; ++r) order[cursor[local[r]]++] = static_cast<std::uint32_t>(r);
    for (std::size_t l = 0; l < count.size(); ++l) first[l] -= count[l];
  }

  // An instrument's values, read where they are written: scattered reads overlap, scattered writes would
  // queue.
  template <class U, class F>
  struct Arranged {
    const std::uint32_t* order;
    const U* values;
    F convert;
    auto operator[](std::size_t j) const { return convert(values[order[j]]); }
    Arranged operator+(std::size_t k) const { return {order + k, values, convert}; }
  };
  template <class U, class F>
  struct Strided {
    const U* values;
    std::size_t stride;
    F convert;
    auto operator[](std::size_t j) const { return convert(values[j * stride]); }
    Strided operator+(std::size_t k) const { return {values + k * stride, stride, convert}; }
  };
};

// A gathering thread's working memory, kept from piece to piece and from call to call, so that its
// pages are mapped once.
struct GatherScratch {
  std::vector<std::uint32_t> order, first, count;
  // The open lines of a piece's lanes, and those of the piece before while they are carried over.
  std::vector<DateTime> pending_dates[2];
  std::vector<double> pending[2];
  std::vector<double> converted, registers;
  std::vector<std::vector<double>> row_converted, results;

  // Lets go of the memory a large piece took beyond what is kept for the next one.
  void trim() {
    std::size_t bytes = 0;
    const auto add = [&](const auto& v) { bytes += v.capacity() * sizeof(v[0]); };
    add(order), add(first), add(count);
    for (int k = 0; k < 2; ++k) add(pending_dates[k]), add(pending[k]);
    add(converted), add(registers);
    for (const auto& v : row_converted) add(v);
    for (const auto& v : results) add(v);
    if (bytes > kKeptScratchBytes) *this = GatherScratch();
  }

  // The first n elements of v, which grows to hold them.
  template <class T>
  static std::span<T> room(std::vector<T>& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
    return {v.data(), n};
  }
  template <class T>
  static std::vector<std::vector<T>>& rooms(std::vector<std::vector<T>>& v, std::size_t count, std::size_t n) {
    if (v.size() < count) v.resize(count);
    for (std::size_t i = 0; i < count; ++i) room(v[i], n);
    return v;
  }
};

// Where a piece's instruments write: each one's first slot in the blocks and its next one.
struct Lanes {
  std::vector<std::uint64_t> start, next;
};

// One column of a piece's rows on its way into its block: each window's rows, arranged by instrument,
// leave as one run per instrument. With few instruments per piece the runs go out in whole lines past
// the caches (the open line of each instrument waits for its next run); with many, each instrument's
// share of a window is too small to fill lines before the piece ends, and the runs are copied as they are.
template <class T>
class ColumnScatter {
public:
  // pending: room for the open lines of every lane, when they are held.
  ColumnScatter(T* block, T* pending, bool whole_lines) : block_(block), whole_lines_(whole_lines), lines_(block, pending) {}

  // Writes each instrument's run of the window: the window's values convert(values[row]) of its rows.
  template <class U, class F>
  void write(const WindowOrder& order, const Lanes& lanes, const U* values, F convert) {
    order.for_each_run(values, convert, [&](std::uint32_t l, std::uint32_t n, const auto& run) {
      if (whole_lines_) {
        lines_.write(l, lanes.start[l], lanes.next[l], run, n);
      } else {
        for (std::uint32_t i = 0; i < n; ++i) block_[lanes.next[l] + i] = run[i];
      }
    });
  }

  // Writes the open line of lane l.
  void flush(const Lanes& lanes, std::size_t l) {
    if (whole_lines_) lines_.flush(l, lanes.start[l], lanes.next[l]);
  }

private:
  T* block_;
  bool whole_lines_;
  LineScatter<T> lines_;
};

// The row columns of one window, a few at a time and each group a run of rows at a time, so that the
// fields that several of them read come from memory once; each column then leaves one run per instrument.
void write_row_columns(const WindowOrder& order, const Lanes& lanes, const GatherTargets& t, const RecordBatch& batch,
                       std::int64_t begin, std::int64_t end, GatherScratch& scratch,
                       std::span<ColumnScatter<double>> out) {
  const auto n = static_cast<std::size_t>(end - begin);
  std::vector<const double*> row_inputs(t.row_sources.size()), inputs;
  for (std::size_t f = 0; f < t.row_sources.size(); ++f)
    row_inputs[f] = field_rows(batch.column(t.row_sources[f]), begin, end, scratch.row_converted[f]).data();
  const std::span<const RowProgram* const> programs = t.row_columns->programs;
  for (std::size_t group = 0; group < programs.size(); group += kColumnsPerGroup) {
    const std::size_t group_end = std::min(programs.size(), group + kColumnsPerGroup);
    for (std::size_t from = 0; from < n; from += kRunRows) {
      const std::size_t m = std::min(kRunRows, n - from);
      for (std::size_t c = group; c < group_end; ++c) {
        if (programs[c]->field_as_is()) continue;  // arranged from the field itself
        inputs.clear();
        for (const std::size_t f : t.program_inputs[c]) inputs.push_back(row_inputs[f] + from);
        programs[c]->run(inputs, std::span(scratch.results[c - group]).subspan(from, m), scratch.registers);
      }
    }
    for (std::size_t c = group; c < group_end; ++c) {
      const auto field = programs[c]->field_as_is();
      const double* values = field ? row_inputs[t.program_inputs[c][*field]] : scratch.results[c - group].data();
      out[c].write(order, lanes, values, same);
    }
  }
}

// Ranges [front, back) of indices below 2^32, each in one atomic word alone on its cache line, so that
// both ends change together: an owner takes indices one at a time from the front, and a thread without
// work cuts off the back of the range with the most left.
class ClaimRanges {
public:
  explicit ClaimRanges(std::size_t n) : words_(n) {}
  std::size_t size() const { return words_.size(); }
  void set(std::size_t k, std::size_t front, std::size_t back) { words_[k].word.store(pack(front, back)); }
  std::size_t back(std::size_t k) const { return unpack(words_[k].word.load()).second; }

  std::optional<std::size_t> take_front(std::size_t k) {
    std::uint64_t word = words_[k].word.load();
    for (;;) {
      const auto [f, b] = unpack(word);
      if (f >= b) return std::nullopt;
      if (words_[k].word.compare_exchange_weak(word, pack(f + 1, b))) return f;
    }
  }

  // The range with the most left (`least` at least) ends at cut(front, back) instead: (range, cut, back).
  template <class Cut>
  std::optional<std::array<std::size_t, 3>> cut_back(std::size_t least, Cut cut) {
    for (;;) {
      std::size_t most = least - 1, range = 0;
      for (std::size_t k = 0; k < words_.size(); ++k) {
        const auto [f, b] = unpack(words_[k].word.load());
        if (f < b && b - f > most) most = b - f, range = k;
      }
      if (most < least) return std::nullopt;
      std::uint64_t word = words_[range].word.load();
      const auto [f, b] = unpack(word);
      if (f >= b || b - f < least) continue;
      const std::size_t at = cut(f, b);
      if (words_[range].word.compare_exchange_strong(word, pack(f, at))) return std::array{range, at, b};
    }
  }

private:
  struct alignas(64) Word {
    std::atomic<std::uint64_t> word;
  };
  static std::uint64_t pack(std::size_t front, std::size_t back) { return std::uint64_t{front} << 32 | back; }
  static std::pair<std::size_t, std::size_t> unpack(std::uint64_t w) { return {w >> 32, w & 0xffffffffu}; }

  std::vector<Word> words_;
};

// The windows of each piece not yet gathered. The thread that gathers a piece takes its windows one at a
// time from the front; a thread without work takes the back half of the piece with the most windows left.
class WindowClaims {
public:
  explicit WindowClaims(const PanelPlan& plan) : ranges_(plan.pieces.size()), windows_(plan.pieces.size()) {
    for (std::size_t k = 0; k < plan.pieces.size(); ++k) {
      const auto rows = static_cast<std::size_t>(plan.pieces[k].end - plan.pieces[k].begin);
      windows_[k] = (rows + kWindowRows - 1) / kWindowRows;
      ranges_.set(k, 0, windows_[k]);
    }
  }

  std::optional<std::size_t> next(std::size_t k) { return ranges_.take_front(k); }

  // Whether every window of piece k went to the thread that took it from the front.
  bool whole(std::size_t k) const { return ranges_.back(k) == windows_[k]; }

  // The back half of the windows left in the piece with the most (two at least): (piece, first, end).
  std::optional<std::array<std::size_t, 3>> split() {
    return ranges_.cut_back(2, [](std::size_t front, std::size_t back) { return front + (back - front + 1) / 2; });
  }

private:
  ClaimRanges ranges_;
  std::vector<std::size_t> windows_;
};

// One thread's gather of pieces, one after another. When a piece follows the one gathered before it in
// the table, the lanes of the instruments both hold go on where they stopped, their open lines carried
// over: only the lanes that end with a piece write their open lines and their symbol keys.
class PieceGather {
public:
  PieceGather(const PanelPlan& plan, const GatherTargets& t)
      : plan_(plan), t_(t), columns_(t.field_columns.size()),
        computed_(t.row_columns != nullptr ? t.row_columns->programs.size() : 0) {}
  PieceGather(const PieceGather&) = delete;
  PieceGather& operator=(const PieceGather&) = delete;
  ~PieceGather() {
    finish_streaming();
    scratch().trim();
  }

  // Gathers the windows of piece k that `claims` hands out from the front. follows: the piece comes
  // right after the one gathered last, whose lanes close() left open.
  void gather(std::size_t k, bool follows, WindowClaims& claims) {
    const Piece& piece = plan_.pieces[k];
    open(piece, follows, {});
    while (const auto w = claims.next(k)) gather_window(piece, *w);
  }

  // Gathers the windows [first, end) of a piece, whose earlier windows another thread gathers.
  void gather_part(std::size_t k, std::size_t first, std::size_t end) {
    const Piece& piece = plan_.pieces[k];
    // Each lane starts past its rows in the earlier windows.
    std::vector<std::uint64_t>& skipped = skipped_;
    skipped.assign(piece.instrument.size(), 0);
    const std::uint32_t* local = plan_.local.get() + piece.first_row;
    const std::size_t rows = std::min(first * kWindowRows, static_cast<std::size_t>(piece.end - piece.begin));
    for (std::size_t r = 0; r < rows; ++r) ++skipped[local[r]];
    open(piece, false, skipped);
    for (std::size_t w = first; w < end; ++w) gather_window(piece, w);
  }

private:
  // Sets up the lanes of a piece: open lines carried over from the piece before when it follows, else
  // each lane from its first slot past `skipped` rows (none when empty).
  void open(const Piece& piece, bool follows, std::span<const std::uint64_t> skipped) {
    GatherScratch& scratch = this->scratch();
    const std::size_t lanes_count = piece.instrument.size();
    const bool whole_lines = holds_lines(piece);
    side_ ^= 1;
    const std::size_t held = whole_lines ? lanes_count * LineScatter<double>::kLine : 0;
    const std::span<double> pending = GatherScratch::room(scratch.pending[side_], held * (columns_ + computed_));
    const std::span<DateTime> pending_dates = GatherScratch::room(scratch.pending_dates[side_], held);

    Lanes before = std::move(lanes_);
    lanes_.start.resize(lanes_count);
    lanes_.next.resize(lanes_count);
    for (std::size_t l = 0; l < lanes_count; ++l) {
      const std::uint64_t at =
          t_.first_place[piece.instrument[l]] + piece.first_slot[l] + (skipped.empty() ? 0 : skipped[l]);
      const std::uint32_t b = follows ? piece.same_before[l] : kNone;
      if (b == kNone) {
        lanes_.start[l] = lanes_.next[l] = at;
        continue;
      }
      if (before.next[b] != at) fault("a carried lane does not end where the piece's rows begin");
      lanes_.start[l] = before.start[b];
      lanes_.next[l] = at;
      constexpr std::size_t kLine = LineScatter<double>::kLine;
      const std::size_t before_held = before.start.size() * kLine;
      std::copy_n(scratch.pending_dates[side_ ^ 1].data() + b * kLine, kLine, pending_dates.data() + l * kLine);
      for (std::size_t c = 0; c < columns_ + computed_; ++c)
        std::copy_n(scratch.pending[side_ ^ 1].data() + c * before_held + b * kLine, kLine,
                    pending.data() + c * held + l * kLine);
    }
    whole_lines_ = whole_lines;
    piece_ = &piece;

    date_out_.assign(1, ColumnScatter<DateTime>(t_.dates, pending_dates.data(), whole_lines));
    field_out_.clear();
    computed_out_.clear();
    for (std::size_t c = 0; c < columns_; ++c)
      field_out_.emplace_back(t_.field_blocks[c], pending.data() + c * held, whole_lines);
    for (std::size_t c = 0; c < computed_; ++c)
      computed_out_.emplace_back(t_.row_columns->dest[c].data(), pending.data() + (columns_ + c) * held, whole_lines);
    order_ = WindowOrder{GatherScratch::room(scratch.order, kWindowRows), GatherScratch::room(scratch.first, lanes_count),
                         GatherScratch::room(scratch.count, lanes_count)};
    GatherScratch::rooms(scratch.results, std::min(computed_, kColumnsPerGroup), kWindowRows);
    GatherScratch::rooms(scratch.row_converted, t_.row_sources.size(), 0);
  }

  // Gathers window w of the piece whose lanes are open.
  void gather_window(const Piece& piece, std::size_t w) {
    GatherScratch& scratch = this->scratch();
    const RecordBatch& batch = plan_.batches[piece.batch];
    const std::uint32_t* local = plan_.local.get() + piece.first_row;
    const std::int64_t* dt = batch.column(plan_.dt_column).values<std::int64_t>().data();
    const auto to_date = [scale = t_.nanos_per_unit](std::int64_t v) { return DateTime::from_nanos(v * scale); };
    const std::int64_t begin = piece.begin + static_cast<std::int64_t>(w * kWindowRows);
    const std::int64_t end = std::min(piece.end, begin + static_cast<std::int64_t>(kWindowRows));
    WindowOrder& order = order_;
    order.arrange(local + (begin - piece.begin), static_cast<std::size_t>(end - begin), piece.window_period[w]);
    date_out_.front().write(order, lanes_, dt + begin, to_date);
    for (std::size_t c = 0; c < columns_; ++c) {
      const double* values = field_rows(batch.column(t_.field_columns[c]), begin, end, scratch.converted).data();
      field_out_[c].write(order, lanes_, values, same);
    }
    if (computed_ > 0) write_row_columns(order, lanes_, t_, batch, begin, end, scratch, computed_out_);
    order.advance(lanes_.next);
  }

public:
  // Ends the piece gathered last: every lane that does not go on into `next` (the piece this thread
  // gathers next, which follows it, or null) writes its open lines and its symbol keys. Returns whether
  // the others go on: both pieces hold their open lines.
  bool close(const Piece* next) {
    const bool carry = next != nullptr && whole_lines_ && holds_lines(*next);
    std::vector<std::uint8_t>& goes_on = goes_on_;
    goes_on.assign(lanes_.start.size(), 0);
    if (carry)
      for (const std::uint32_t b : next->same_before)
        if (b != kNone) goes_on[b] = 1;
    for (std::size_t l = 0; l < goes_on.size(); ++l) {
      if (goes_on[l]) continue;
      date_out_.front().flush(lanes_, l);
      for (auto& out : field_out_) out.flush(lanes_, l);
      for (auto& out : computed_out_) out.flush(lanes_, l);
      stream_fill(t_.symbol_keys + lanes_.start[l], t_.symbol_keys + lanes_.next[l], t_.key_of[piece_->instrument[l]]);
    }
    return carry;
  }

private:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  // Whether a piece's lanes hold their open lines (the runs then go out in whole lines).
  bool holds_lines(const Piece& piece) const {
    return piece.instrument.size() * kLineBytes * (1 + columns_ + computed_) <= kHeldLinesBudget;
  }
  static GatherScratch& scratch() {
    thread_local GatherScratch kept;
    return kept;
  }

  const PanelPlan& plan_;
  const GatherTargets& t_;
  const std::size_t columns_, computed_;
  const Piece* piece_ = nullptr;
  bool whole_lines_ = false;
  int side_ = 0;  // which of the scratch's two sets of open lines the current piece holds
  Lanes lanes_;
  std::vector<ColumnScatter<DateTime>> date_out_;
  std::vector<ColumnScatter<double>> field_out_, computed_out_;
  std::vector<std::uint8_t> goes_on_;
  std::vector<std::uint64_t> skipped_;
  WindowOrder order_;
};

// The pieces of each chain not yet taken: taken from the front by the chain's owner and from the back by
// others.
class ChainClaims {
public:
  explicit ChainClaims(std::span<const std::size_t> chains) : ranges_(chains.size() - 1) {
    for (std::size_t c = 0; c + 1 < chains.size(); ++c) ranges_.set(c, chains[c], chains[c + 1]);
  }
  std::size_t size() const { return ranges_.size(); }

  std::optional<std::size_t> front(std::size_t c) { return ranges_.take_front(c); }

  // The back piece of the chain with the most pieces left.
  std::optional<std::size_t> back() {
    const auto cut = ranges_.cut_back(1, [](std::size_t, std::size_t back) { return back - 1; });
    if (!cut) return std::nullopt;
    return (*cut)[1];
  }

private:
  ClaimRanges ranges_;
};

}  // namespace

void gather_pieces(const PanelPlan& plan, const GatherTargets& t) {
  if (plan.pieces.empty()) return;
  if (plan.pieces.size() > std::numeric_limits<std::uint32_t>::max()) fault("too many pieces");
  ChainClaims claims(plan.chains);
  WindowClaims windows(plan);
  parallel_for(claims.size(), [&](std::size_t c) {
    PieceGather gather(plan, t);
    bool follows = false;
    for (auto k = claims.front(c); k;) {
      gather.gather(*k, follows, windows);
      const bool whole = windows.whole(*k);
      k = claims.front(c);  // the next piece of the chain, when no other thread took it
      follows = gather.close(k && whole ? &plan.pieces[*k] : nullptr);
    }
    while (const auto k = claims.back()) {
      gather.gather(*k, false, windows);
      gather.close(nullptr);
    }
    while (const auto part = windows.split()) {
      gather.gather_part((*part)[0], (*part)[1], (*part)[2]);
      gather.close(nullptr);
    }
  });
}

}  // namespace lirn
