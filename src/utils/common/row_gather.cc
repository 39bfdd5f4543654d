/*
 * Gathers the values at given row positions into a dense vector, and scatters dense per-group
 * results back to their rows. Positions jump across the column, so each loop prefetches the
 * element kPrefetchAhead steps ahead. Every access goes through checked_at.
 */
#include "utils/common/row_gather.h"

#include <algorithm>

#include "common/fault.h"

namespace lirn {

namespace {
// Rows of one instrument usually lie far apart (one per date), beyond the hardware prefetcher's reach.
constexpr std::size_t kPrefetchAhead = 16;
}  // namespace

std::vector<double> gather_rows(std::span<const double> values, std::span<const std::uint32_t> positions) {
  const std::size_t n = positions.size();
  std::vector<double> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    // No prefetch is issued for a position outside the column; checked_at reports that position
    // when the loop reaches it.
    if (k + kPrefetchAhead < n && positions[k + kPrefetchAhead] < values.size()) {
      __builtin_prefetch(values.data() + positions[k + kPrefetchAhead]);
    }
    out[k] = checked_at(values, positions[k]);
  }
  return out;
}

void scatter_group(std::span<double> out, std::span<const std::uint32_t> positions, std::span<const double> values) {
  const std::size_t n = std::min(positions.size(), values.size());
  for (std::size_t k = 0; k < n; ++k) {
    // The second argument 1 asks for a prefetch for writing.
    if (k + kPrefetchAhead < n && positions[k + kPrefetchAhead] < out.size()) {
      __builtin_prefetch(out.data() + positions[k + kPrefetchAhead], 1);
    }
    checked_at(out, positions[k]) = values[k];
  }
}

std::vector<double> scatter_rows(std::size_t batch_length,
                                 std::span<const std::pair<std::vector<std::uint32_t>, std::vector<double>>> groups) {
  // Rows that no group names stay 0.0; a row named by two groups keeps the value of the later
  // group.
  std::vector<double> out(batch_length, 0.0);
  for (const auto& [positions, values] : groups) scatter_group(out, positions, values);
  return out;
}

}  // namespace lirn
