/*
 * Turns a finished pass's atomic tallies into plain per-factor records, then builds the warning
 * for a factor that failed everywhere.
 */
#include "session/factor_failures.h"

#include "common/format.h"

namespace lirn {

std::vector<FactorFailures> FailureTally::take() {
  std::vector<FactorFailures> out(counts_.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The relaxed load is enough because take runs only after the pass has finished.
    out[i].count = counts_[i].load(std::memory_order_relaxed);
    out[i].first_error = std::move(first_errors_[i]);
  }
  return out;
}

std::optional<std::string> all_failed_warning(std::string_view name, const FactorFailures& failures,
                                              std::uint64_t instruments) {
  // Both a full count and a kept first error are needed for a warning.
  if (instruments == 0 || failures.count < instruments || !failures.first_error) return std::nullopt;
  return fmt("factor '{}' failed for {} of {} instruments: {}", name, failures.count, instruments,
             failures.first_error->display());
}

}  // namespace lirn
