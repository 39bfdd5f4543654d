#include "kernels/rolling_extreme.h"

#include "kernels/rolling_window.h"

namespace lirn {

using namespace rolling;

namespace {

// Candidate rows for the window's extreme, in row order, their values non-increasing for the maximum
// (non-decreasing for the minimum); among equal values the earliest row stays in front.
class ExtremeQueue {
public:
  ExtremeQueue(std::span<const double> values, std::size_t capacity, bool max)
      : values_(values), rows_(capacity), max_(max) {}

  void push(std::size_t row) {
    const double x = values_[row];
    if (max_) {
      while (!rows_.empty() && values_[rows_.back()] < x) rows_.pop_back();
    } else {
      while (!rows_.empty() && values_[rows_.back()] > x) rows_.pop_back();
    }
    rows_.push_back(row);
  }
  void drop_before(std::size_t first) { rows_.drop_before(first); }
  std::size_t front() const { return rows_.front(); }

private:
  std::span<const double> values_;
  IndexDeque rows_;
  bool max_;
};

void max_min_expanding(std::span<const double> values, bool max, std::span<double> out) {
  double best = kNaN;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double x = values[i];
    if (is_valid(x) && (!is_valid(best) || (max ? x > best : x < best))) best = x;
    out[i] = best;
  }
}

}  // namespace

void rolling_max_min(std::span<const double> values, std::int32_t window, bool max, std::span<double> out) {
  if (!prepare(values, window, out)) return;
  if (window == 0) return max_min_expanding(values, max, out);
  const std::size_t w = span_of_window(window, values.size());
  ExtremeQueue queue(values, w + 1, max);
  std::size_t count = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (is_valid(values[i])) {
      queue.push(i);
      ++count;
    }
    if (i >= w) count -= is_valid(values[i - w]);
    queue.drop_before(window_first(i, w));
    out[i] = count == 0 ? kNaN : values[queue.front()];
  }
}

std::vector<double> rolling_max_min(std::span<const double> values, std::int32_t window, bool max) {
  return new_series(values.size(), [&](std::span<double> out) { rolling_max_min(values, window, max, out); });
}

void rolling_arg_extreme(std::span<const double> values, std::int32_t window, bool max, std::span<double> out) {
  if (!prepare(values, window, out)) return;
  const std::size_t w = span_of_window(window, values.size());
  ExtremeQueue queue(values, w + 1, max);
  IndexDeque missing(w + 1);
  std::size_t count = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (is_valid(values[i])) {
      queue.push(i);
      ++count;
    } else {
      missing.push_back(i);
    }
    if (i >= w) count -= is_valid(values[i - w]);
    const std::size_t first = window_first(i, w);
    queue.drop_before(first);
    missing.drop_before(first);
    if (count == 0) {
      out[i] = kNaN;
      continue;
    }
    const std::size_t chosen = missing.empty() ? queue.front() : missing.front();
    out[i] = static_cast<double>(chosen - first + 1);
  }
}

std::vector<double> rolling_arg_extreme(std::span<const double> values, std::int32_t window, bool max) {
  return new_series(values.size(), [&](std::span<double> out) { rolling_arg_extreme(values, window, max, out); });
}

}  // namespace lirn
