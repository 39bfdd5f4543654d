#include "kernels/shift.h"

#include <algorithm>
#include <cstddef>

#include "kernels/rolling_window.h"

namespace lirn {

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
    std::copy_n(src.begin(), end - begin, out.begin() + static_cast<std::ptrdiff_t>(begin));
  }
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(end), out.end(), rolling::kNaN);
}

}  // namespace lirn
