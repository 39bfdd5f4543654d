#include "kernels/shift.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "kernels/rolling_window.h"

namespace lirn {
namespace {

// Values copied by the loop below rather than by the library: under this many, the library call's
// set-up outweighs the copy; over it, the library's string moves write whole lines without reading them.
constexpr std::size_t kLibraryCopyFrom = 1024;

// Copies n values to a place that does not overlap them.
[[gnu::optimize("no-tree-loop-distribute-patterns")]] void copy_values(const double* from, std::size_t n, double* to) {
  if (n >= kLibraryCopyFrom) {
    std::memcpy(to, from, n * sizeof(double));
    return;
  }
  for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
}

}  // namespace

void shift_rows(std::span<const double> values, std::int32_t n, bool delta, std::span<double> out) {
  rolling::check_output(values, out);
  const std::size_t len = values.size();
  if (len == 0) return;
  if (n == 0) {
    const double first = values[0];
    if (delta) {
      for (std::size_t i = 0; i < len; ++i) out[i] = values[i] - first;
    } else {
      std::fill(out.begin(), out.end(), first);
    }
    return;
  }
  // Rows [begin, end) have a source row; src[i - begin] is values[i - n].
  const auto rows = static_cast<std::int64_t>(len);
  const std::int64_t shift = std::clamp<std::int64_t>(n, -rows, rows);
  const auto begin = static_cast<std::size_t>(std::max<std::int64_t>(shift, 0));
  const auto end = static_cast<std::size_t>(std::min<std::int64_t>(rows + shift, rows));
  const std::span<const double> src = values.subspan(static_cast<std::size_t>(static_cast<std::int64_t>(begin) - shift));
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(begin), rolling::kNaN);
  if (delta) {
    for (std::size_t i = begin; i < end; ++i) out[i] = values[i] - src[i - begin];
  } else {
    copy_values(src.data(), end - begin, out.data() + begin);
  }
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(end), out.end(), rolling::kNaN);
}

}  // namespace lirn
