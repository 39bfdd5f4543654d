#include "session/date_groups.h"

#include <algorithm>
#include <iterator>

#include "arrow/buffer_pool.h"
#include "common/thread_pool.h"

namespace lirn {
namespace {

// Runs shorter than this are collected and sorted at the end instead of merged one by one, so that
// unordered dates cost a sort rather than a merge per value.
constexpr std::size_t kMergeRun = 64;

// Adds the distinct values of one instrument's dates to the sorted distinct list `out`. Instruments
// usually list their dates ascending, so the dates are walked as ascending runs, each merged in
// linear time; short runs wait in `scattered` for one sort.
void add_distinct(std::span<const DateTime> values, std::vector<DateTime>& out, std::vector<DateTime>& scattered,
                  std::vector<DateTime>& merged) {
  std::size_t i = 0;
  while (i < values.size()) {
    std::size_t end = i + 1;
    while (end < values.size() && values[end - 1] <= values[end]) ++end;
    if (end - i >= kMergeRun) {
      merged.clear();
      std::set_union(out.begin(), out.end(), values.begin() + i, values.begin() + end, std::back_inserter(merged));
      merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
      out.swap(merged);
    } else {
      scattered.insert(scattered.end(), values.begin() + i, values.begin() + end);
    }
    i = end;
  }
}

void merge_scattered(std::vector<DateTime>& out, std::vector<DateTime>& scattered, std::vector<DateTime>& merged) {
  if (scattered.empty()) return;
  std::sort(scattered.begin(), scattered.end());
  scattered.erase(std::unique(scattered.begin(), scattered.end()), scattered.end());
  merged.clear();
  std::set_union(out.begin(), out.end(), scattered.begin(), scattered.end(), std::back_inserter(merged));
  out.swap(merged);
  scattered.clear();
}

// Position of v in the sorted distinct dates, trying the neighbours of the previous row's position
// first (the rows of one instrument mostly walk the dates in order).
std::size_t date_index(std::span<const DateTime> dates, DateTime v, std::size_t hint) {
  if (hint + 1 < dates.size() && dates[hint + 1] == v) return hint + 1;
  if (hint < dates.size() && dates[hint] == v) return hint;
  return static_cast<std::size_t>(std::lower_bound(dates.begin(), dates.end(), v) - dates.begin());
}

}  // namespace

DateGroups DateGroups::build(std::span<const std::span<const DateTime>> instruments) {
  DateGroups g;
  const std::size_t count = instruments.size();
  std::vector<std::uint64_t> first_row(count + 1, 0);
  for (std::size_t i = 0; i < count; ++i) first_row[i + 1] = first_row[i] + instruments[i].size();
  const std::size_t n = first_row[count];
  if (n == 0) return g;

  // Slices of consecutive instruments, several per thread so that uneven slices still balance.
  const std::size_t slices = std::min(count, std::max<std::size_t>(1, pool_size() * 4));
  std::vector<std::size_t> bounds(slices + 1);
  for (std::size_t s = 0; s <= slices; ++s) bounds[s] = count * s / slices;

  // 1. Distinct date-times: per slice, then merged.
  std::vector<std::vector<DateTime>> distinct(slices);
  parallel_for(slices, [&](std::size_t s) {
    std::vector<DateTime> scattered, merged;
    for (std::size_t i = bounds[s]; i < bounds[s + 1]; ++i) add_distinct(instruments[i], distinct[s], scattered, merged);
    merge_scattered(distinct[s], scattered, merged);
  });
  for (auto& d : distinct) {
    std::vector<DateTime> merged;
    merged.reserve(g.dates_.size() + d.size());
    std::set_union(g.dates_.begin(), g.dates_.end(), d.begin(), d.end(), std::back_inserter(merged));
    g.dates_.swap(merged);
    std::vector<DateTime>().swap(d);
  }
  const std::span<const DateTime> dates(g.dates_);
  const std::size_t groups = dates.size();

  // 2. Counts per slice and group, while that table stays small next to the rows; otherwise a single
  // slice counts and places every row.
  const std::size_t count_slices = groups * slices <= n ? slices : 1;
  if (count_slices == 1) bounds = {0, count};
  std::vector<std::size_t> cursor(count_slices * groups, 0);
  parallel_for(count_slices, [&](std::size_t s) {
    std::size_t* counts = cursor.data() + s * groups;
    std::size_t hint = 0;
    for (std::size_t i = bounds[s]; i < bounds[s + 1]; ++i) {
      for (DateTime v : instruments[i]) {
        hint = date_index(dates, v, hint);
        ++counts[hint];
      }
    }
  });

  // 3. Offsets: group after group; within a group, each slice's rows after the earlier slices' rows.
  g.offsets_.assign(groups + 1, 0);
  std::size_t total = 0;
  for (std::size_t d = 0; d < groups; ++d) {
    g.offsets_[d] = total;
    for (std::size_t s = 0; s < count_slices; ++s) {
      const std::size_t c = cursor[s * groups + d];
      cursor[s * groups + d] = total;
      total += c;
    }
  }
  g.offsets_[groups] = total;

  // 4. Every row goes to its slice's cursor in its group, so rows stay ascending within a group.
  g.rows_ = take_array<std::uint64_t>(n);
  parallel_for(count_slices, [&](std::size_t s) {
    std::size_t* next = cursor.data() + s * groups;
    std::size_t hint = 0;
    for (std::size_t i = bounds[s]; i < bounds[s + 1]; ++i) {
      std::uint64_t row = first_row[i];
      for (DateTime v : instruments[i]) {
        hint = date_index(dates, v, hint);
        g.rows_[next[hint]++] = row++;
      }
    }
  });
  return g;
}

}  // namespace lirn
