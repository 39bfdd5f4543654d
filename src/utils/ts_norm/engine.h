// The ts_norm engine: the mean of several normalisation methods per instrument, with per-method timings.
#pragma once
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/common/float_column.h"
#include "utils/common/symbol_index.h"
#include "utils/common/utils_error.h"
#include "utils/ts_norm/method.h"

namespace lirn {

// An accumulated duration: whole seconds and the nanoseconds below one second.
struct TsNormDuration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  // Adds `nanoseconds`; a total beyond the seconds' range is the fault "overflow when adding durations".
  void add(std::uint64_t nanoseconds);
  bool operator==(const TsNormDuration&) const = default;
};

// One entry per method of the list: the time spent inside its apply, summed over every instrument
// and worker. Each entry has its own lock, held only for one addition.
class TsNormTimings {
public:
  explicit TsNormTimings(std::size_t count) : slots_(count) {}
  void add(std::size_t method, std::uint64_t nanoseconds);
  TsNormDuration read(std::size_t method) const;
  std::size_t size() const { return slots_.size(); }

private:
  struct Slot {
    mutable std::mutex lock;
    TsNormDuration total;
  };
  std::vector<Slot> slots_;  // built once at its size: the locks never move
};

struct TsNormResult {
  std::vector<double> composite;  // one value per batch row, batch order
  std::vector<std::pair<std::string_view, TsNormDuration>> timings;  // method name and time, list order
};

// One instrument: its values gathered from `values` at `rows`, each method applied in list order and
// timed, the outputs averaged (sum divided by methods_count). A method's error ends the group.
UtilsResult<std::vector<double>> ts_norm_engine(std::span<const std::uint32_t> rows, std::span<const double> values,
                                                std::span<const TsNormMethod> methods, TsNormTimings& timings,
                                                double methods_count);

// The checks ("methods cannot be empty", each method's validate in order, "values must not contain
// nulls"), then the engine for every group on the worker pool. The first failing group in index order
// decides the error; rows of no group stay 0.0.
UtilsResult<TsNormResult> run_ts_norm(const SymbolIndex& index, const FloatColumn& factor,
                                      std::span<const TsNormMethod> methods);

// The durations as seconds (nanoseconds / 1e9 + whole seconds).
std::vector<std::pair<std::string_view, double>> timings_to_seconds(
    std::span<const std::pair<std::string_view, TsNormDuration>> timings);

}  // namespace lirn
