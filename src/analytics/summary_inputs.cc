/*
 * Gathers, per date, the rows the period summaries need: factor and label pairs and the records
 * with a non-NaN factor. Each record's factor and label columns are resolved first, then a
 * RecordDates index groups every global row by date-time. A first parallel pass counts each date's
 * pairs and non-NaN factors, lay_out turns those counts into flat arrays with per-date bounds, and
 * a second parallel pass fills them. Both passes visit a date's rows in the same record order, so
 * each row lands on the slot its count reserved.
 */
#include "analytics/summary_inputs.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analytics/record_dates.h"
#include "common/fault.h"
#include "common/thread_pool.h"

namespace lirn {
namespace {

// Dates per claimed chunk of the per-date passes.
constexpr std::size_t kDateGrain = 16;

struct Columns {
  std::vector<std::span<const double>> factor, label;
};

// Fails on an empty record list and returns the first lookup error of either column; the result
// holds one factor span and one label span per record, in record order.
Result<Columns> resolve_columns(std::span<const SymbolValues> records, std::string_view factor,
                                std::string_view label) {
  if (records.empty()) return fail(FactorError::eval("no data in ComputeResult"));
  Columns c;
  c.factor.reserve(records.size());
  c.label.reserve(records.size());
  for (const SymbolValues& record : records) {
    auto f = value_column(record, factor);
    if (!f) return fail(std::move(f.error()));
    auto l = value_column(record, label);
    if (!l) return fail(std::move(l.error()));
    c.factor.push_back(*f);
    c.label.push_back(*l);
  }
  return c;
}

// Keeps the dates of `counts` that have entries, with their offsets; returns each date's first slot
// (unused for dates without entries).
std::vector<std::size_t> lay_out(const DateGroups& groups, std::span<const std::size_t> counts, DateLists& lists) {
  std::vector<std::size_t> slot(counts.size(), 0);
  std::size_t total = 0;
  // With counts {2, 0, 3}, the slots come out {0, 0, 2}, only dates 0 and 2 are listed, and their
  // offsets are 2 and 5, the end of each date's range.
  for (std::size_t g = 0; g < counts.size(); ++g) {
    if (counts[g] == 0) continue;
    slot[g] = total;
    total += counts[g];
    lists.dates.push_back(groups.date(g));
    lists.offsets.push_back(total);
  }
  return slot;
}

}  // namespace

std::size_t DateLists::lower_bound(DateTime d) const {
  return static_cast<std::size_t>(std::lower_bound(dates.begin(), dates.end(), d) - dates.begin());
}

Result<SummaryInputs> collect_summary_inputs(std::span<const SymbolValues> records, std::string_view factor,
                                             std::string_view label, bool dropna) {
  auto columns = resolve_columns(records, factor, label);
  if (!columns) return fail(std::move(columns.error()));
  // Built before the record-count check: its groups supply the date list and row sets that both
  // passes walk.
  const RecordDates index(records);
  const DateGroups& groups = index.groups();
  // Record positions are stored as 32-bit values in factors.record, so larger counts cannot be
  // represented.
  if (records.size() > std::numeric_limits<std::uint32_t>::max()) fault("too many instruments");

  // Visits the rows of date g in record order as (record, factor, label).
  const auto for_each_row = [&](std::size_t g, auto&& visit) {
    // A date's rows come in record order, so the previous row's record is a valid lower bound for
    // the search.
    std::size_t from = 0;
    for (const std::uint64_t row : groups.rows(g)) {
      const RecordDates::Place p = index.locate(row, from);
      from = p.record;
      visit(p.record, columns->factor[p.record][p.row], columns->label[p.record][p.row]);
    }
  };
  // With dropna off every row counts as a pair, NaN factor or label included; with it on, a row
  // whose factor or label is NaN is left out.
  const auto is_pair = [dropna](double f, double l) { return !dropna || !(std::isnan(f) || std::isnan(l)); };

  // Each date writes only its own counters, so the parallel pass needs no locking.
  std::vector<std::size_t> pair_count(groups.size(), 0), factor_count(groups.size(), 0);
  parallel_for(groups.size(), [&](std::size_t g) {
    for_each_row(g, [&](std::size_t, double f, double l) {
      pair_count[g] += is_pair(f, l) ? 1 : 0;
      factor_count[g] += std::isnan(f) ? 0 : 1;
    });
  }, kDateGrain);

  SummaryInputs out;
  PairsByDate& pairs = out.pairs_by_date;
  FactorsByDate& factors = out.factor_by_date;
  const std::vector<std::size_t> pair_slot = lay_out(groups, pair_count, pairs);
  const std::vector<std::size_t> factor_slot = lay_out(groups, factor_count, factors);
  pairs.factor.resize(pairs.offsets.back());
  pairs.label.resize(pairs.offsets.back());
  factors.record.resize(factors.offsets.back());
  factors.factor.resize(factors.offsets.back());
  // Each date writes only the slot range lay_out reserved for it, so the parallel writes never
  // overlap, and within a date the entries keep record order.
  parallel_for(groups.size(), [&](std::size_t g) {
    std::size_t p = pair_slot[g], q = factor_slot[g];
    for_each_row(g, [&](std::size_t k, double f, double l) {
      if (is_pair(f, l)) {
        pairs.factor[p] = f;
        pairs.label[p++] = l;
      }
      if (!std::isnan(f)) {
        factors.record[q] = static_cast<std::uint32_t>(k);
        factors.factor[q++] = f;
      }
    });
  }, kDateGrain);
  return out;
}

}  // namespace lirn
