// How often each factor of a call failed across its instruments, and the warning for a factor that
// failed for all of them.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace lirn {

// One factor's failures in a call: the instruments it failed for, and the error of the call's first
// instrument when that one failed.
struct FactorFailures {
  std::uint64_t count = 0;
  std::optional<FactorError> first_error;
};

// Counts the failures of a parallel pass without locks: one atomic count per factor; only the task at
// position 0 keeps its error, so the error kept does not depend on the scheduling.
class FailureTally {
public:
  explicit FailureTally(std::size_t factors) : counts_(factors), first_errors_(factors) {}

  // Factor i failed for the instrument of task position `task`; called from any worker.
  void record(std::size_t i, std::size_t task, FactorError error) {
    counts_[i].fetch_add(1, std::memory_order_relaxed);
    if (task == 0) first_errors_[i] = std::move(error);
  }

  // The counts, once the pass has finished.
  std::vector<FactorFailures> take();

private:
  std::vector<std::atomic<std::uint64_t>> counts_;
  std::vector<std::optional<FactorError>> first_errors_;
};

// "factor '{}' failed for {} of {} instruments: {}" when the factor failed for every one of a
// non-zero number of instruments; nothing otherwise (a factor that fails for some instruments only,
// such as one whose warm-up is longer than a short series, is no news).
std::optional<std::string> all_failed_warning(std::string_view name, const FactorFailures& failures,
                                              std::uint64_t instruments);

}  // namespace lirn
