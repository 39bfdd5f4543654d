// The normalisation methods that first smooth the series with a trailing mean: single_sma_norm,
// single_ema_norm, single_wma_norm, mid_norm, boll_norm, boll_reverse_norm, mms_norm,
// rsi_reverse_norm, tanh_norm and rank_norm.
#pragma once
#include <cmath>
#include <span>
#include <vector>

#include "utils/ts_norm/method.h"

namespace lirn {

// `method` has passed validate() and is of one of the kinds above.
std::vector<double> apply_smoothed_method(const TsNormMethod& method, std::span<const double> x);

// round-half-to-even(v * 100) / 100 for finite v; other values unchanged.
double round_to_cents(double v);

// One row of a band-reversal position (-1 short, 0 flat, 1 long): flat opens short above `upper`
// and long below `lower`; long closes above `exit`, short below it.
int next_position(int position, double v, double upper, double lower, double exit);

struct PositionLevels {
  double upper, lower, exit;
};

// Walks the position along v from flat. A row where v or one of its levels (levels_at(i)) is NaN
// outputs 0.0 and keeps the position; every other row outputs the position after the row.
template <class LevelsAt>
std::vector<double> hold_positions(std::span<const double> v, LevelsAt levels_at) {
  std::vector<double> out(v.size(), 0.0);
  int position = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const PositionLevels l = levels_at(i);
    if (std::isnan(v[i]) || std::isnan(l.upper) || std::isnan(l.lower) || std::isnan(l.exit)) continue;
    position = next_position(position, v[i], l.upper, l.lower, l.exit);
    out[i] = position;
  }
  return out;
}

}  // namespace lirn
