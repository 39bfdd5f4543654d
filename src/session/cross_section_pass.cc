#include "session/cross_section_pass.h"

#include "common/fault.h"
#include "common/thread_pool.h"
#include "eval/cs_statistic.h"
#include "session/cross_section_step.h"

namespace lirn {
namespace {

// Consecutive dates per claimed chunk: their rows lie close together within each instrument, so a
// chunk reads and writes the same cache lines and pages instead of one scattered row per instrument.
constexpr std::size_t kDatesPerChunk = 16;

}  // namespace

void apply_root_rule(const RootKind& kind, std::span<double> values) {
  if (kind.kind == RootKind::Kind::CsScale) return cs_scale_in_place(values, kind.target);
  if (kind.kind != RootKind::Kind::CsUnary) fault("a time-series root has no per-date step");
  switch (kind.code) {
    case kCsRank:
      return cs_rank_in_place(values);
    case kCsZscore:
      return cs_zscore_in_place(values);
    default:
      return cs_statistic_in_place(kind.code, values);
  }
}

void apply_cross_section(const DateGroups& groups, std::span<double> column, const RootKind& kind) {
  parallel_for(groups.size(), [&](std::size_t g) {
    const std::span<const std::uint64_t> rows = groups.rows(g);
    rewrite_valid(column, rows.size(), [&](std::size_t k) { return static_cast<std::size_t>(rows[k]); },
                  [&](std::span<double> values) { apply_root_rule(kind, values); });
  }, kDatesPerChunk);
}

}  // namespace lirn
