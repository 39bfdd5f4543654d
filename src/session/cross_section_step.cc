/*
 * Holds the per-date rules of the root cross-section operators. Each function rewrites one date's
 * valid values in place and is handed a span with no NaN, so none of them tests for NaN.
 */
#include "session/cross_section_step.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "eval/cs_statistic.h"
#include "kernels/sort_order.h"

namespace lirn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

void cs_rank_in_place(std::span<double> values) {
  const std::size_t n = values.size();
  if (n == 0) return;
  if (n == 1) {
    values[0] = 1.0;
    return;
  }
  // The loop treats order as positions sorted by value, so equal values form consecutive runs.
  const std::span<const std::uint32_t> order = positions_by_value(values);
  const double* v = values.data();
  // Ranks go to a scratch copy: the values are read until the last run is known.
  thread_local std::vector<double> ranks;
  ranks.resize(n);
  const double count = static_cast<double>(n);
  std::size_t begin = 0;
  while (begin < n) {
    std::size_t end = begin + 1;
    while (end < n && v[order[end]] == v[order[begin]]) ++end;
    // Example with values {5, 3, 5, 1}: the run of 5s spans sorted positions 2 to 4, giving (3 *
    // 0.5 + 2) / 4 = 0.875, and the lone 1 at position 0 gets (2 * 0.5 + 0) / 4 = 0.25.
    const double rank = (static_cast<double>(end - begin + 1) * 0.5 + static_cast<double>(begin)) / count;
    for (std::size_t k = begin; k < end; ++k) ranks[order[k]] = rank;
    begin = end;
  }
  std::copy(ranks.begin(), ranks.end(), values.begin());
}

void cs_scale_in_place(std::span<double> values, double target) {
  // Starting from -0.0 keeps an empty span's sum at zero. Example: target 1 over {2, -2} gives S =
  // 4 and the values {0.5, -0.5}.
  double abs_sum = -0.0;
  for (double v : values) abs_sum += std::fabs(v);
  if (abs_sum == 0.0) {
    std::fill(values.begin(), values.end(), kNaN);
    return;
  }
  const double m = target / abs_sum;
  for (double& v : values) v *= m;
}

void cs_zscore_in_place(std::span<double> values) {
  const std::size_t n = values.size();
  if (n < 2) {
    std::fill(values.begin(), values.end(), kNaN);
    return;
  }
  const double mean = cs_mean(values);
  double squares = -0.0;
  for (double v : values) squares += (v - mean) * (v - mean);
  const double var = squares / static_cast<double>(n - 1);
  // The negated test also catches a NaN variance, such as one from infinite values.
  if (!(var > 0.0)) {
    std::fill(values.begin(), values.end(), kNaN);
    return;
  }
  const double sd = std::sqrt(var);
  for (double& v : values) v = (v - mean) / sd;
}

void cs_statistic_in_place(std::uint8_t code, std::span<double> values) {
  if (values.empty()) return;
  const double s = cs_statistic(code, values, 0.0);
  std::fill(values.begin(), values.end(), s);
}

}  // namespace lirn
