/*
 * Argument checks shared by the rolling kernels, each reporting a failure through fault.
 */
#include "kernels/rolling_window.h"

#include <functional>

#include "common/fault.h"
#include "common/format.h"

namespace lirn::rolling {

void check_window(std::int32_t window) {
  if (window < 0) fault("window must be >= 0.");
}

void check_output(std::span<const double> values, std::span<double> out) {
  if (out.size() != values.size())
    fault(fmt("rolling kernel output has {} rows for {} input rows", out.size(), values.size()));
  if (values.empty()) return;
  const double* in_begin = values.data();
  const double* in_end = in_begin + values.size();
  const double* out_begin = out.data();
  const double* out_end = out_begin + out.size();
  // std::less gives a total order even on pointers into unrelated arrays, where the built-in < is
  // unspecified.
  const std::less<const double*> before;
  // Two half-open ranges overlap exactly when each begins before the other ends.
  if (before(out_begin, in_end) && before(in_begin, out_end)) fault("rolling kernel output overlaps its input");
}

bool prepare(std::span<const double> values, std::int32_t window, std::span<double> out) {
  if (!values.empty()) check_window(window);
  check_output(values, out);
  return !values.empty();
}

}  // namespace lirn::rolling
