// CrossSectionTable: one child's per-date results (row ranks, statistics) shared by a call's instruments.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/error.h"
#include "data/factor_data.h"
#include "data/value.h"
#include "eval/cooperative_build.h"
#include "eval/cs_buffer.h"
#include "eval/cs_statistic.h"
#include "eval/cs_workspace.h"

namespace lirn {

// The child's value for instrument i of the workspace (in symbol order), whose data is given.
using CsChildEval = std::function<Result<Value>(std::size_t i, const FactorData&)>;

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

// The set of derived data a table computes, one bit per CsDerived, plus kCsKeepValues: the date's values
// stay readable after the build (otherwise they are kept only when a rank may need them).
using CsNeeds = std::uint16_t;
inline constexpr CsNeeds kCsKeepValues = CsNeeds{1} << kCsDerivedCount;
constexpr CsNeeds cs_need(CsDerived kind) { return static_cast<CsNeeds>(CsNeeds{1} << static_cast<unsigned>(kind)); }

// The derived data that a statistic code reads.
CsDerived cs_derived_of_code(std::uint8_t code);

// The valid values of a child at every date, in instrument (symbol) order: for each instrument, its
// last row at the date when that row's value is not NaN. An instrument whose child fails contributes
// nothing; a child shorter than its dates reads NaN at the missing rows, a longer one is cut.
// Built once, cooperatively, by the threads that need it, together with every derived data of its
// needs; read-only afterwards. The child is evaluated once per instrument, here: an instrument of the
// workspace reads its own child's value (or error) from the table instead of evaluating it again. The
// date's values are dropped after the build unless kept; the children are kept when an operator other
// than the rank reads them (the rank of every row is known after the build, as a 32-bit numerator).
class CrossSectionTable {
public:
  CrossSectionTable(std::shared_ptr<CsWorkspace> workspace, CsChildEval child, CsNeeds needs);

  void ensure_built() {
    workspace_->ensure_built();
    build_.run(workspace_->small());
  }
  // Whether the build has ended (ensure_built() still reports a failure).
  bool finished() const { return build_.finished(); }
  // Ends a build that has not begun: its child can no longer be evaluated (ensure_built() faults).
  void abandon();

  const CsWorkspace& workspace() const { return *workspace_; }
  // The child's error for instrument i, or null when it has a value.
  const FactorError* child_error(std::size_t i) const {
    return children_[i].error ? &*children_[i].error : nullptr;
  }
  // The child's value for instrument i, which has one (see child_error); only while keeps_children().
  const Value& child(std::size_t i) const;
  bool keeps_children() const { return keep_children_; }
  bool has_values(std::size_t date) const { return counts_[date] > 0; }
  // Whether values() can be read: the table was asked to keep them, or a rank may read them.
  bool keeps_values() const { return values_kept_; }
  // The date's values in instrument order; only while keeps_values().
  std::span<const double> values(std::size_t date) const;
  // The rank of every row of instrument i among its date's values (out: one per row of its dates), NaN
  // where its value is NaN or its child failed. A row that a later one of its instrument overrides (same
  // date-time) is ranked against the values of its date, which hold that later row.
  void row_ranks(std::size_t i, std::span<double> out) const;
  double statistic(CsDerived kind, std::size_t date) const {
    return per_date_[static_cast<std::size_t>(kind)][date];
  }
  const CsZscoreParams& zscore(std::size_t date) const { return zscores_[date]; }

private:
  struct ChildSeries {
    Value value;
    std::optional<FactorError> error;  // set when the child failed (then the value is empty)
  };

  struct BlockScratch;

  bool needs(CsDerived kind) const { return (needs_ & cs_need(kind)) != 0; }
  std::vector<CooperativeBuild::Phase> plan();
  // Everything of block b: its rows into its buckets (each row's slot in row_ranks_), the valid values
  // to the front of each bucket and the derived data of its dates, then the rows' rank numerators.
  void build_block(std::size_t b);
  void bucket_block(std::size_t b, BlockScratch& s);
  // Asks the memory for instrument i's rows of block b (dates, child values, slots).
  void prefetch_block_rows(std::size_t i, std::size_t b) const;
  void derive_dates(std::size_t b, BlockScratch& s);
  void rank_block_rows(std::size_t b, BlockScratch& s);

  std::shared_ptr<CsWorkspace> workspace_;
  CsChildEval child_;
  CsNeeds needs_;
  std::vector<ChildSeries> children_;  // values while building or kept; errors always
  bool keep_children_ = false;
  std::vector<std::uint32_t> counts_;  // per date: the valid values at the front of its bucket
  // The date's valid values (the workspace's bucket layout, each date's at the front of its bucket):
  // kept when asked for or when a rank may read them. A block is built in a buffer of its thread.
  CsBuffer<double> values_;
  bool values_kept_ = false;
  // Per workspace row: while its block is built the slot of the row's value within the block (kNoSlot
  // if it has none), then the numerator of its rank (0: NaN).
  CsBuffer<std::uint32_t> row_ranks_;
  std::array<std::vector<double>, kCsDerivedCount> per_date_;
  std::vector<CsZscoreParams> zscores_;
  CooperativeBuild build_;
};

}  // namespace lirn
