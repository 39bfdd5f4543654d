#include "kernels/rolling_extreme.h"

#include <algorithm>
#include <array>
#include <vector>

#include "kernels/rolling_window.h"

namespace lirn {

using namespace rolling;

namespace {

// The ordering of one extreme: a missing value ranks below every value for the maximum (above for the
// minimum), and of two equal candidates the earlier row wins.
template <bool Max>
struct Extreme {
  static double key(double v) { return is_valid(v) ? v : (Max ? -kInf : kInf); }
  // Whether the earlier candidate a stays ahead of the later b.
  static bool keeps(double a, double b) { return Max ? a >= b : a <= b; }
};

// The suffix bests of one block: in the object for the short windows most calls use, so that a kernel
// run over a short instrument allocates nothing; on the heap beyond.
class SuffixBests {
public:
  explicit SuffixBests(std::size_t w) {
    if (w > kInline) {
      heap_rows_.resize(w);
      heap_keys_.resize(w);
    }
    rows_ = w > kInline ? heap_rows_.data() : inline_rows_.data();
    keys_ = w > kInline ? heap_keys_.data() : inline_keys_.data();
  }
  SuffixBests(const SuffixBests&) = delete;
  SuffixBests& operator=(const SuffixBests&) = delete;

  std::size_t* rows() { return rows_; }
  double* keys() { return keys_; }

private:
  static constexpr std::size_t kInline = 64;
  std::array<std::size_t, kInline> inline_rows_;
  std::array<double, kInline> inline_keys_;
  std::vector<std::size_t> heap_rows_;
  std::vector<double> heap_keys_;
  std::size_t* rows_;
  double* keys_;
};

// Calls emit(i, row, key) for every row i with the earliest row of i's window (w rows) holding the
// window's extreme, and its key. The series is cut into blocks of w rows: a window spans the end of
// one block and the start of the next, so the best of the previous block's suffix and of the current
// block's prefix is the window's (van Herk / Gil-Werman): constant work per row whatever the window,
// and the same earliest-extreme choice as a monotonic queue of candidates.
template <bool Max, class Emit>
void slide_extreme(std::span<const double> values, std::size_t w, Emit emit) {
  using E = Extreme<Max>;
  const std::size_t n = values.size();
  // Suffix bests of the previous block; a single block (a window as long as the series) needs none.
  SuffixBests bests(n > w ? w : 0);
  std::size_t* const suffix_row = bests.rows();
  double* const suffix_key = bests.keys();
  for (std::size_t block = 0; block < n; block += w) {
    const std::size_t end = std::min(n, block + w);
    std::size_t prefix_row = block;
    double prefix_key = E::key(values[block]);
    for (std::size_t i = block; i < end; ++i) {
      const double k = E::key(values[i]);
      const bool keep = i != block && E::keeps(prefix_key, k);
      prefix_row = keep ? prefix_row : i;
      prefix_key = keep ? prefix_key : k;
      if (i + 1 < block + w && block != 0) {
        // The window starts inside the previous block.
        const std::size_t s = i + 1 - block;  // window_first(i) - (block - w)
        const bool earlier = E::keeps(suffix_key[s], prefix_key);
        emit(i, earlier ? suffix_row[s] : prefix_row, earlier ? suffix_key[s] : prefix_key);
      } else {
        emit(i, prefix_row, prefix_key);
      }
    }
    if (end == n) break;
    suffix_row[w - 1] = end - 1;
    suffix_key[w - 1] = E::key(values[end - 1]);
    for (std::size_t j = w - 1; j-- > 0;) {
      const double k = E::key(values[block + j]);
      const bool take = E::keeps(k, suffix_key[j + 1]);
      suffix_row[j] = take ? block + j : suffix_row[j + 1];
      suffix_key[j] = take ? k : suffix_key[j + 1];
    }
  }
}

template <bool Max>
void max_min_windowed(std::span<const double> values, std::size_t w, std::span<double> out) {
  ValidCount valid{values, w};
  slide_extreme<Max>(values, w, [&](std::size_t i, std::size_t, double best) {
    out[i] = valid.at(i) == 0 ? kNaN : best;
  });
}

void max_min_expanding(std::span<const double> values, bool max, std::span<double> out) {
  double best = kNaN;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double x = values[i];
    if (is_valid(x) && (!is_valid(best) || (max ? x > best : x < best))) best = x;
    out[i] = best;
  }
}

template <bool Max>
void arg_extreme(std::span<const double> values, std::size_t w, std::span<double> out) {
  ValidCount valid{values, w};
  std::size_t missing = 0;  // first missing row at or after the window's first row (n when none)
  const std::size_t n = values.size();
  while (missing < n && is_valid(values[missing])) ++missing;
  slide_extreme<Max>(values, w, [&](std::size_t i, std::size_t row, double) {
    const std::size_t first = window_first(i, w);
    if (missing < first) {
      missing = first;
      while (missing < n && is_valid(values[missing])) ++missing;
    }
    if (valid.at(i) == 0) {
      out[i] = kNaN;
      return;
    }
    const std::size_t chosen = missing <= i ? missing : row;
    out[i] = static_cast<double>(chosen - first + 1);
  });
}

}  // namespace

void rolling_max_min(std::span<const double> values, std::int32_t window, bool max, std::span<double> out) {
  if (!prepare(values, window, out)) return;
  if (window == 0) return max_min_expanding(values, max, out);
  const std::size_t w = span_of_window(window, values.size());
  max ? max_min_windowed<true>(values, w, out) : max_min_windowed<false>(values, w, out);
}

std::vector<double> rolling_max_min(std::span<const double> values, std::int32_t window, bool max) {
  return new_series(values.size(), [&](std::span<double> out) { rolling_max_min(values, window, max, out); });
}

void rolling_arg_extreme(std::span<const double> values, std::int32_t window, bool max, std::span<double> out) {
  if (!prepare(values, window, out)) return;
  const std::size_t w = span_of_window(window, values.size());
  max ? arg_extreme<true>(values, w, out) : arg_extreme<false>(values, w, out);
}

std::vector<double> rolling_arg_extreme(std::span<const double> values, std::int32_t window, bool max) {
  return new_series(values.size(), [&](std::span<double> out) { rolling_arg_extreme(values, window, max, out); });
}

}  // namespace lirn
