// The shape most compatibility operators share: a series, a window, one rolling kernel.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "ext/conventions.h"

namespace lirn {

using WindowKernel = std::vector<double> (*)(std::span<const double>, std::int32_t);

// Marks a window position without a default.
inline constexpr std::int32_t kWindowRequired = -1;

// The series at position 0 and the window at position 1 (Default when omitted, unless required)
// passed to Kernel.
template <WindowKernel Kernel, std::int32_t Default = kWindowRequired>
Result<Value> series_window_op(const OperatorContext&, OperatorArgs args) {
  const Series x = args.series(0);
  const auto window = Default == kWindowRequired ? args.window(1) : args.window_or(1, Default);
  if (!window) return fail(window.error());
  return number_result(Kernel(x.values(), *window));
}

}  // namespace lirn
