/*
 * Turns library results into full-length series. An unexpected library error becomes a fault whose
 * message carries the error's debug form. A tail output is placed back at its starting row, with
 * NaN before it. first_valid finds where a series stops being NaN.
 */
#include "utils/ts_norm/library_result.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/fault.h"
#include "common/format.h"

namespace lirn {

void unexpected_library_error(const ta::TaError& error) {
  fault(fmt("unexpected talib error after validation: {}", error.debug()));
}

std::vector<double> place(std::size_t length, std::size_t first, std::span<const double> tail) {
  // Example: length 10 and first 4 need a tail of exactly 6 values. Testing `first > length` first
  // keeps `length - first` from wrapping.
  if (first > length || tail.size() != length - first)
    fault(fmt("library output of {} values cannot be placed at row {} of {}", tail.size(), first, length));
  std::vector<double> out(length, std::numeric_limits<double>::quiet_NaN());
  std::copy(tail.begin(), tail.end(), out.begin() + static_cast<std::ptrdiff_t>(first));
  return out;
}

std::optional<std::size_t> first_valid(std::span<const double> v) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Only NaN is skipped; an infinite value counts as a valid row.
    if (!std::isnan(v[i])) return i;
  }
  return std::nullopt;
}

}  // namespace lirn
