// Pairing of factor and label values by date: the per-date pairs and the per-date factor values.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "analytics/compute_result.h"
#include "common/dates.h"
#include "common/error.h"

namespace lirn {

// Per-date lists stored flat, dates ascending: entry i's items are [offsets[i], offsets[i + 1]).
struct DateLists {
  std::vector<DateTime> dates;
  std::vector<std::size_t> offsets = {0};

  std::size_t size() const { return dates.size(); }
  std::size_t count(std::size_t i) const { return offsets[i + 1] - offsets[i]; }
  // The first entry whose date is at or after d (binary search).
  std::size_t lower_bound(DateTime d) const;
};

// (factor, label) pairs of every date that received one, in record order within the date.
struct PairsByDate : DateLists {
  std::vector<double> factor;
  std::vector<double> label;

  std::span<const double> factors(std::size_t i) const { return {factor.data() + offsets[i], count(i)}; }
  std::span<const double> labels(std::size_t i) const { return {label.data() + offsets[i], count(i)}; }
};

// (record position, factor) of every non-NaN factor value, ascending by record within each date; dates
// without any are absent.
struct FactorsByDate : DateLists {
  std::vector<std::uint32_t> record;
  std::vector<double> factor;

  std::span<const std::uint32_t> records(std::size_t i) const { return {record.data() + offsets[i], count(i)}; }
  std::span<const double> factors(std::size_t i) const { return {factor.data() + offsets[i], count(i)}; }
};

struct SummaryInputs {
  PairsByDate pairs_by_date;
  FactorsByDate factor_by_date;
};

// Pairs every record's factor and label value of each row with its date-time; with dropna a row whose
// factor or label is NaN gives no pair (its non-NaN factor still counts in factor_by_date). Errors: Eval
// "no data in ComputeResult" without records; FieldNotFound for the first record lacking the factor
// text (looked up first) or the label text; Eval for a column shorter than its record's dates.
Result<SummaryInputs> collect_summary_inputs(std::span<const SymbolValues> records, std::string_view factor,
                                             std::string_view label, bool dropna);

}  // namespace lirn
