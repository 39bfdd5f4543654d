#include "kernels/rolling_rank_quantile.h"

#include <cmath>

#include "common/fault.h"
#include "kernels/rolling_order_window.h"
#include "kernels/rolling_window.h"

namespace lirn {

using namespace rolling;

namespace {

// Longest window kept in a sorted buffer; longer ones use the ranked window, whose rows cost
// O(log w) instead of O(w) block moves.
constexpr std::size_t kSortedBufferMaxWindow = 512;

// Feeds each row into the window (its own value first, then the leaving one out) and stores
// result(window, row) for it.
template <class Window, class Result>
void slide(std::span<const double> values, std::size_t w, Result&& result, std::span<double> out) {
  Window window(values, w);
  for (std::size_t i = 0; i < values.size(); ++i) {
    window.advance(i);
    if (is_valid(values[i])) window.insert(i);
    if (i >= w && is_valid(values[i - w])) window.erase(i - w);
    out[i] = result(window, i);
  }
}

template <class Result>
void run_ordered(std::span<const double> values, std::int32_t window, OrderMethod method, Result&& result,
                 std::span<double> out) {
  const std::size_t w = span_of_window(window, values.size());
  if (method == OrderMethod::automatic)
    method = w <= kSortedBufferMaxWindow ? OrderMethod::sorted_buffer : OrderMethod::ranked;
  if (method == OrderMethod::sorted_buffer) {
    slide<SortedBuffer>(values, w, result, out);
  } else {
    slide<RankedWindow>(values, w, result, out);
  }
}

void check_q(double q) {
  if (!(q >= 0.0 && q <= 1.0)) fault("q must be in [0, 1].");
}

}  // namespace

void rolling::rolling_rank_with(std::span<const double> values, std::int32_t window, OrderMethod method,
                       std::span<double> out) {
  if (!prepare(values, window, out)) return;
  const auto rank = [&](const auto& win, std::size_t i) {
    if (!is_valid(values[i])) return kNaN;
    const double below = static_cast<double>(win.count_below(i));
    const double equal = static_cast<double>(win.count_equal(i));
    return (below + (equal + 1.0) * 0.5) / static_cast<double>(win.size());
  };
  run_ordered(values, window, method, rank, out);
}

void rolling::rolling_quantile_with(std::span<const double> values, std::int32_t window, double q, OrderMethod method,
                           std::span<double> out) {
  check_q(q);
  if (!prepare(values, window, out)) return;
  const auto quantile = [q](const auto& win, std::size_t) {
    const std::size_t n = win.size();
    if (n == 0) return kNaN;
    if (n == 1) return win.nth(0);
    const double pos = static_cast<double>(n - 1) * q;
    const auto lo = static_cast<std::size_t>(std::floor(pos));
    const auto hi = static_cast<std::size_t>(std::ceil(pos));
    const double low = win.nth(lo);
    if (lo == hi) return low;
    return (win.nth(hi) - low) * (pos - static_cast<double>(lo)) + low;
  };
  run_ordered(values, window, method, quantile, out);
}

void rolling_rank(std::span<const double> values, std::int32_t window, std::span<double> out) {
  rolling_rank_with(values, window, OrderMethod::automatic, out);
}

std::vector<double> rolling_rank(std::span<const double> values, std::int32_t window) {
  return new_series(values.size(), [&](std::span<double> out) { rolling_rank(values, window, out); });
}

void rolling_quantile(std::span<const double> values, std::int32_t window, double q, std::span<double> out) {
  rolling_quantile_with(values, window, q, OrderMethod::automatic, out);
}

std::vector<double> rolling_quantile(std::span<const double> values, std::int32_t window, double q) {
  return new_series(values.size(), [&](std::span<double> out) { rolling_quantile(values, window, q, out); });
}

}  // namespace lirn
