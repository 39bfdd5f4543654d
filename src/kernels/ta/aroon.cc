#include "kernels/ta/aroon.h"

#include <cstdint>

#include "kernels/ta/input_lengths.h"
#include "kernels/ta/window_extremes.h"

namespace lirn::ta {

std::size_t aroon_lookback(std::size_t period) { return period; }

TaResult<AroonLines> aroon(std::span<const double> high, std::span<const double> low, std::size_t period) {
  const std::size_t n = high.size();
  if (auto e = length_mismatch(n, {low.size()})) return std::unexpected(*e);
  if (period < 2) return std::unexpected(period_below(period, 2));
  if (too_short_for(aroon_lookback(period), n)) return std::unexpected(too_short_error(aroon_lookback(period), n));

  const double factor = 100.0 / static_cast<double>(period);
  AroonLines lines{nan_series(n), nan_series(n)};
  double* up = lines.up.data();
  double* down = lines.down.data();
  // Rows since the extreme, as a count below 2^53, so the conversion is exact whatever its path.
  const auto score = [factor, period](std::size_t i, std::size_t row) {
    return factor * static_cast<double>(static_cast<std::int64_t>(period - (i - row)));
  };
  for_each_window_high_low_rows(high, low, period + 1,
                                [&](std::size_t i, std::size_t high_row, std::size_t low_row, bool nan_high, bool nan_low) {
                                  if (!nan_high) up[i] = score(i, high_row);
                                  if (!nan_low) down[i] = score(i, low_row);
                                });
  return lines;
}

}  // namespace lirn::ta
