/*
 * Runs a list of normalisation methods over each instrument and averages their outputs into one
 * composite column, timing each method as it goes. run_ts_norm checks the list and the data. It
 * then calls ts_norm_engine once per symbol group, and ts_norm_engine gathers that group's values
 * and applies the methods in list order. Each method's elapsed time is added to the shared
 * TsNormTimings slot for its index. Group failures are recorded in place, the first one in group
 * order is reported after every group has run, and the timings are read only after that.
 */
#include "utils/ts_norm/engine.h"

#include <chrono>
#include <limits>
#include <optional>

#include "common/fault.h"
#include "utils/common/parallel.h"
#include "utils/common/row_gather.h"

namespace lirn {

void TsNormDuration::add(std::uint64_t nanoseconds) {
  constexpr std::uint64_t kBillion = 1'000'000'000;
  // The new time is split into whole seconds and a remainder. The remainder plus the stored nanos
  // stays below 2e9, so at most one second carries. Example: stored 0.7e9 plus a remainder of
  // 0.5e9 gives 1.2e9, which becomes 0.2e9 with carry 1.
  const std::uint64_t whole = nanoseconds / kBillion;
  std::uint64_t frac = nanos + nanoseconds % kBillion;
  std::uint64_t carry = 0;
  if (frac >= kBillion) {
    frac -= kBillion;
    carry = 1;
  }
  // The overflow check is split in two steps so that neither addition can wrap before it is
  // tested.
  if (secs > std::numeric_limits<std::uint64_t>::max() - whole ||
      secs + whole > std::numeric_limits<std::uint64_t>::max() - carry)
    fault("overflow when adding durations");
  secs += whole + carry;
  // Here frac is below 1e9, so it fits in 32 bits.
  nanos = static_cast<std::uint32_t>(frac);
}

void TsNormTimings::add(std::size_t method, std::uint64_t nanoseconds) {
  Slot& slot = checked_at(slots_, method);
  // The lock covers only this one slot, so workers timing different methods do not wait on each
  // other.
  std::lock_guard guard(slot.lock);
  slot.total.add(nanoseconds);
}

TsNormDuration TsNormTimings::read(std::size_t method) const {
  const Slot& slot = checked_at(slots_, method);
  // The copy is taken under the same lock that add uses.
  std::lock_guard guard(slot.lock);
  return slot.total;
}

UtilsResult<std::vector<double>> ts_norm_engine(std::span<const std::uint32_t> rows, std::span<const double> values,
                                                std::span<const TsNormMethod> methods, TsNormTimings& timings,
                                                double methods_count) {
  using Clock = std::chrono::steady_clock;
  const std::vector<double> x = gather_rows(values, rows);
  std::vector<double> acc(x.size(), 0.0);
  for (std::size_t j = 0; j < methods.size(); ++j) {
    const auto start = Clock::now();
    auto out = methods[j].apply(x);
    if (!out) return fail(std::move(out.error()));
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    // A negative measured duration is recorded as 0 rather than converted to a huge unsigned
    // value.
    timings.add(j, elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0);
    // If a method's output length differs from the input's, only the overlapping prefix is summed.
    const std::size_t n = std::min(acc.size(), out->size());
    for (std::size_t i = 0; i < n; ++i) acc[i] += (*out)[i];
  }
  if (!x.empty()) {
    // Example: three methods giving 1, -1 and 1 on a row produce 1/3.
    for (double& v : acc) v /= methods_count;
  }
  return acc;
}

UtilsResult<TsNormResult> run_ts_norm(const SymbolIndex& index, const FloatColumn& factor,
                                      std::span<const TsNormMethod> methods) {
  // Checks run in order: the empty list first, then each method's validate, then nulls; the first
  // failure wins.
  if (methods.empty()) return fail(UtilsError::invalid_parameter("methods cannot be empty"));
  for (const TsNormMethod& m : methods) {
    if (auto ok = m.validate(); !ok) return fail(std::move(ok.error()));
  }
  if (factor.has_nulls) return fail(UtilsError::schema("values must not contain nulls"));

  TsNormTimings timings(methods.size());
  const double methods_count = static_cast<double>(methods.size());
  TsNormResult result{std::vector<double>(factor.values.size(), 0.0), {}};
  const std::span<double> composite(result.composite);
  // Every group runs even when another fails; the first failure in group order is reported.
  std::vector<std::optional<UtilsError>> failures(index.size());
  parallel_for_each(index.size(), [&](std::size_t g) {
    auto values = ts_norm_engine(index[g], factor.values, methods, timings, methods_count);
    if (!values) {
      failures[g] = std::move(values.error());
      return;
    }
    // Groups are disjoint, so each worker writes only its own rows.
    scatter_group(composite, index[g], *values);
  });
  // Scanning in group index order makes the reported error the same regardless of which worker
  // finished first.
  for (auto& failure : failures) {
    if (failure) return fail(std::move(*failure));
  }
  result.timings.reserve(methods.size());
  // The timings are read only after every group has finished, so each total includes all
  // instruments.
  for (std::size_t j = 0; j < methods.size(); ++j) result.timings.emplace_back(methods[j].name(), timings.read(j));
  return result;
}

std::vector<std::pair<std::string_view, double>> timings_to_seconds(
    std::span<const std::pair<std::string_view, TsNormDuration>> timings) {
  std::vector<std::pair<std::string_view, double>> out;
  out.reserve(timings.size());
  for (const auto& [name, d] : timings)
    out.emplace_back(name, static_cast<double>(d.nanos) / 1e9 + static_cast<double>(d.secs));
  return out;
}

}  // namespace lirn
