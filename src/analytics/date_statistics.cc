#include "analytics/date_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "analytics/ic_math.h"
#include "analytics/rank_autocorr.h"
#include "common/thread_pool.h"

namespace lirn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Consecutive dates per claimed chunk: their rows lie close together within each instrument, and each
// date after the chunk's first is correlated with the one before it while both are at hand.
constexpr std::size_t kDateGrain = 16;

constexpr std::uint32_t kNoPair = UINT32_MAX;

struct Columns {
  const DateGroups& dates;
  const RowRecords& records;
  std::span<const double> factor, label;
  bool dropna;
};

// One date's rows: the pairs in row order and the rows with a non-NaN factor.
struct DateRows {
  std::vector<double> factor, label;
  FactorEntries entries;
  std::vector<std::uint32_t> entry_pair;  // per entry: its pair, kNoPair when dropna dropped the row
};

// The buffers of one thread's dates, reused from date to date.
struct Work {
  DateRows rows;
  FactorEntries previous;               // the chunk's last date with a factor value so far
  std::vector<std::uint32_t> order;     // pairs with a non-NaN factor, ascending by (factor, pair)
  std::vector<double> clipped;          // the winsorised factor
  std::vector<std::uint32_t> clipped_order;
  std::vector<double> sorted_factor, labels;  // valid pairs in factor order
  std::vector<double> means;                  // the group means of one date
};

Work& work() {
  thread_local Work w;
  return w;
}

// Rows ahead whose values are fetched while the current one is read.
constexpr std::size_t kPrefetch = 16;

void gather(const Columns& in, std::size_t g, DateRows& out) {
  const std::span<const std::uint64_t> rows = in.dates.rows(g);
  const std::size_t n = rows.size();
  out.factor.resize(n);
  out.label.resize(n);
  out.entries.record.resize(n);
  out.entries.factor.resize(n);
  out.entry_pair.resize(n);
  std::size_t pairs = 0, entries = 0, record = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kPrefetch < n) {
      __builtin_prefetch(in.factor.data() + rows[i + kPrefetch]);
      __builtin_prefetch(in.label.data() + rows[i + kPrefetch]);
    }
    const std::uint64_t row = rows[i];
    const double f = in.factor[row], l = in.label[row];
    const bool pair = !in.dropna || !(std::isnan(f) || std::isnan(l));
    if (pair) {
      out.factor[pairs] = f;
      out.label[pairs++] = l;
    }
    if (std::isnan(f)) continue;
    record = in.records.record_of(row, record);
    out.entries.record[entries] = static_cast<std::uint32_t>(record);
    out.entries.factor[entries] = f;
    out.entry_pair[entries++] = pair ? static_cast<std::uint32_t>(pairs - 1) : kNoPair;
  }
  out.factor.resize(pairs);
  out.label.resize(pairs);
  out.entries.record.resize(entries);
  out.entries.factor.resize(entries);
  out.entry_pair.resize(entries);
  out.entries.rank_factors();
}

// Every date's results, indexed by date, before the dates without statistics are left out.
struct DateTable {
  DateTable(std::size_t dates, std::size_t groups)
      : groups(groups),
        pairs(dates, 0),
        stats(dates),
        group_returns(groups, std::vector<double>(dates)),
        monotonicity(dates * kMonotonicityWidth),
        has_factor(dates, 0),
        chunk_first(dates, 0),
        rank_autocorr(dates, kNaN) {}

  std::size_t groups;
  std::vector<std::uint64_t> pairs;
  std::vector<DateIcStats> stats;
  std::vector<std::vector<double>> group_returns;  // per group, one mean label per date
  std::vector<double> monotonicity;   // kMonotonicityWidth per date
  std::vector<std::uint8_t> has_factor;
  std::vector<std::uint8_t> chunk_first;  // the first date of its chunk with a factor value
  std::vector<double> rank_autocorr;      // with the previous date that has a factor value
};

// The statistics and group means of date g, when it has at least two pairs.
void date_statistics(Work& w, double winsor, std::size_t g, DateTable& t) {
  const DateRows& rows = w.rows;
  const std::size_t n = rows.factor.size();
  t.pairs[g] = n;
  if (n < 2) return;
  // The pairs with a non-NaN factor ascending by (factor, pair): the entries' order without the rows
  // that are no pair (pairs and entries both follow the row order).
  w.order.clear();
  for (const std::uint32_t e : rows.entries.order)
    if (rows.entry_pair[e] != kNoPair) w.order.push_back(rows.entry_pair[e]);

  w.means.resize(t.groups);
  double* monotonicity = t.monotonicity.data() + g * kMonotonicityWidth;
  if (winsor_clips(winsor)) {
    w.clipped.assign(rows.factor.begin(), rows.factor.end());
    winsorise(w.clipped, winsor);
    valid_order(w.clipped, w.clipped_order);
    t.stats[g] = date_ic_stats(w.clipped, rows.label, w.clipped_order);
    valid_pairs_in_order(w.clipped, rows.label, w.clipped_order, w.sorted_factor, w.labels);
    quantile_group_means(w.sorted_factor, w.labels, w.means);
    valid_pairs_in_order(rows.factor, rows.label, w.order, w.sorted_factor, w.labels);
  } else {
    t.stats[g] = date_ic_stats(rows.factor, rows.label, w.order);
    valid_pairs_in_order(rows.factor, rows.label, w.order, w.sorted_factor, w.labels);
    quantile_group_means(w.sorted_factor, w.labels, w.means);
  }
  for (std::size_t k = 0; k < t.groups; ++k) t.group_returns[k][g] = w.means[k];
  // Monotonicity groups the factor as evaluated, never winsorised.
  for (const std::size_t count : kMonotonicityGroups) {
    quantile_group_means(w.sorted_factor, w.labels, std::span<double>(monotonicity, count));
    monotonicity += count;
  }
}

// The dates with at least two pairs, in order; the group columns are cut down in place.
IcAnalysis assemble(const DateGroups& dates, DateTable& t) {
  IcAnalysis out;
  IcSeries& s = out.series;
  const std::size_t groups = t.groups;
  for (std::size_t g = 0; g < dates.size(); ++g) {
    if (t.pairs[g] < 2) continue;
    s.dates.push_back(dates.date(g));
    s.ic.push_back(t.stats[g].ic);
    s.rank_ic.push_back(t.stats[g].rank_ic);
    s.cross_section_count.push_back(t.pairs[g]);
    s.q_long_short.push_back(t.group_returns[groups - 1][g] - t.group_returns[0][g]);
    s.benchmark.push_back(t.stats[g].benchmark);
    s.factor_return.push_back(t.stats[g].factor_return);
    const double* m = t.monotonicity.data() + g * kMonotonicityWidth;
    out.inputs.monotonicity_means.insert(out.inputs.monotonicity_means.end(), m, m + kMonotonicityWidth);
  }
  for (std::vector<double>& column : t.group_returns) {
    std::size_t kept = 0;
    for (std::size_t g = 0; g < dates.size(); ++g)
      if (t.pairs[g] >= 2) column[kept++] = column[g];
    column.resize(kept);
    column.shrink_to_fit();
  }
  s.group_returns = std::move(t.group_returns);
  for (std::size_t g = 0; g < dates.size(); ++g) {
    if (!t.has_factor[g]) continue;
    out.inputs.factor_dates.push_back(dates.date(g));
    out.inputs.rank_autocorr.push_back(t.rank_autocorr[g]);
  }
  return out;
}

}  // namespace

IcAnalysis analyse_dates(const DateGroups& dates, const RowRecords& records, std::span<const double> factor,
                         std::span<const double> label, const IcOptions& options) {
  const Columns in{dates, records, factor, label, options.dropna};
  DateTable t(dates.size(), effective_groups(options.groups));
  // The first and the last date with factor values of each chunk keep their entries, so that the
  // chunks' neighbouring dates can be correlated afterwards.
  std::vector<std::unique_ptr<FactorEntries>> kept(dates.size());
  parallel_for_ranges(dates.size(), kDateGrain, [&](std::size_t begin, std::size_t end) {
    Work& w = work();
    std::size_t previous = SIZE_MAX;
    for (std::size_t g = begin; g < end; ++g) {
      gather(in, g, w.rows);
      date_statistics(w, options.winsor, g, t);
      if (w.rows.entries.record.empty()) continue;
      t.has_factor[g] = 1;
      if (previous != SIZE_MAX) {
        t.rank_autocorr[g] = rank_correlation(w.previous, w.rows.entries);
      } else {
        t.chunk_first[g] = 1;
        kept[g] = std::make_unique<FactorEntries>(w.rows.entries);
      }
      std::swap(w.previous, w.rows.entries);
      previous = g;
    }
    if (previous != SIZE_MAX && !kept[previous]) kept[previous] = std::make_unique<FactorEntries>(w.previous);
  });

  // The first factor date of each chunk with the previous factor date, the last of an earlier chunk.
  std::vector<std::pair<std::size_t, std::size_t>> across;
  std::size_t last = SIZE_MAX;
  for (std::size_t g = 0; g < dates.size(); ++g) {
    if (!t.has_factor[g]) continue;
    if (t.chunk_first[g] && last != SIZE_MAX) across.emplace_back(last, g);
    last = g;
  }
  parallel_for(across.size(), [&](std::size_t i) {
    const auto [a, b] = across[i];
    t.rank_autocorr[b] = rank_correlation(*kept[a], *kept[b]);
  });
  kept.clear();
  return assemble(dates, t);
}

}  // namespace lirn
