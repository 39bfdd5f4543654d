/*
 * Applies the cross-section rules to each row of a flat grid on its own, with rows handed out to
 * the worker pool.
 */
#include "session/cs_grid.h"

#include <algorithm>

#include "common/fault.h"
#include "common/thread_pool.h"
#include "eval/cs_statistic.h"
#include "session/cross_section_step.h"

namespace lirn {
namespace {

template <class Rule>
void for_each_grid_row(std::span<double> grid, std::size_t n, Rule&& rule) {
  if (grid.empty()) return;  // no instruments: nothing to do
  if (n == 0) fault("chunk size must be non-zero");
  // The row count rounds up: 10 cells with n = 4 make 3 rows, the last holding 2 cells.
  const std::size_t rows = (grid.size() + n - 1) / n;
  parallel_for(rows, [&](std::size_t r) {
    const std::size_t first = r * n;
    const std::size_t cells = std::min(n, grid.size() - first);
    rewrite_valid(grid, cells, [first](std::size_t k) { return first + k; }, rule);
  });
}

}  // namespace

void cross_section_grid(std::span<double> grid, std::size_t n, std::uint8_t code) {
  for_each_grid_row(grid, n, [code](std::span<double> values) {
    if (code == kCsRank) return cs_rank_in_place(values);
    if (code != kCsZscore) return cs_statistic_in_place(code, values);
    // The z-score uses cs_zscore_params, not cs_zscore_in_place, so its NaN rule is not the
    // per-date step's.
    const CsZscoreParams z = cs_zscore_params(values);
    for (double& v : values) v = z.apply(v);
  });
}

void cs_scale_grid(std::span<double> grid, std::size_t n, double t) {
  for_each_grid_row(grid, n, [t](std::span<double> values) { cs_scale_in_place(values, t); });
}

}  // namespace lirn
