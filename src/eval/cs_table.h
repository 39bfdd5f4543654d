// CrossSectionTable: one child's values of every instrument bucketed by date, with per-date statistics.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "common/error.h"
#include "data/factor_data.h"
#include "data/value.h"
#include "eval/cooperative_build.h"
#include "eval/cs_statistic.h"
#include "eval/cs_workspace.h"

namespace lirn {

// The child's value for one instrument of the workspace.
using CsChildEval = std::function<Result<Value>(const FactorData&)>;

// What a cross-section operator reads of a date besides its values.
enum class CsDerived : std::uint8_t {
  Rank,  // the rank of every contributing row among its date's values
  Mean,
  Std,
  Skew,
  Kurt,
  Median,
  Zscore,  // mean and standard deviation of the z-score
  AbsSum,  // sum of absolute values (scale)
};
inline constexpr std::size_t kCsDerivedCount = 8;

// The derived data that a statistic code reads.
CsDerived cs_derived_of_code(std::uint8_t code);

// The valid values of a child at every date, in instrument (symbol) order: for each instrument, its
// last row at the date when that row's value is not NaN. An instrument whose child fails contributes
// nothing; a child shorter than its dates reads NaN at the missing rows, a longer one is cut.
// Built once, cooperatively, by the threads that need it; read-only afterwards.
class CrossSectionTable {
public:
  CrossSectionTable(std::shared_ptr<CsWorkspace> workspace, CsChildEval child);

  void ensure_built() {
    workspace_->ensure_built();
    build_.run();
  }
  // Builds the derived data on first use (after ensure_built()).
  void ensure_derived(CsDerived kind);

  const CsWorkspace& workspace() const { return *workspace_; }
  std::span<const double> values(std::size_t date) const {
    return std::span<const double>(values_).subspan(starts_[date], starts_[date + 1] - starts_[date]);
  }
  // The rank of row `row` of instrument i among its date's values, NaN when that row takes no part
  // (its value is NaN, a later row of the instrument has the same date-time, or its child failed).
  double row_rank(std::size_t i, std::size_t row) const { return row_ranks_[workspace_->row_offset(i) + row]; }
  double statistic(CsDerived kind, std::size_t date) const {
    return per_date_[static_cast<std::size_t>(kind)][date];
  }
  const CsZscoreParams& zscore(std::size_t date) const { return zscores_[date]; }

private:
  struct ChildSeries {
    Value value;
    bool ok = false;
  };

  std::vector<CooperativeBuild::Phase> plan();
  std::vector<CooperativeBuild::Phase> plan_derived(CsDerived kind);
  // Calls visit(date, row, value) for every contributing row of instrument i, in row order.
  template <class Visit>
  void for_each_contribution(std::size_t i, Visit&& visit) const;

  std::shared_ptr<CsWorkspace> workspace_;
  CsChildEval child_;
  std::vector<ChildSeries> children_;            // while building
  std::vector<std::size_t> chunk_bounds_;        // instrument ranges of the bucketing
  std::vector<std::size_t> cursors_;             // per chunk and date, while building
  std::vector<std::size_t> starts_;              // per date, into values_ and owners_
  std::vector<double> values_;
  std::vector<std::uint32_t> owners_;            // the workspace row of each value
  std::vector<double> row_ranks_;                // per workspace row
  std::array<std::vector<double>, kCsDerivedCount> per_date_;
  std::vector<CsZscoreParams> zscores_;
  CooperativeBuild build_;
  std::mutex derived_mutex_;
  std::array<std::unique_ptr<CooperativeBuild>, kCsDerivedCount> derived_;
};

}  // namespace lirn
