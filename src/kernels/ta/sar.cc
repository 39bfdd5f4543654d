#include "kernels/ta/sar.h"

#include <algorithm>
#include <cmath>

#include "kernels/ta/input_lengths.h"
#include "kernels/ta/select.h"

namespace lirn::ta {

namespace {

// The stop-and-reverse walk shared by SAR and SAREXT; `negate_short` writes short stops negated.
Series walk(std::span<const double> high, std::span<const double> low, SarSettings s, bool negate_short) {
  const std::size_t n = high.size();
  Series out = nan_series(n);
  if (s.af_init_long > s.af_max_long) s.af_init_long = s.af_max_long;
  if (s.af_long > s.af_max_long) s.af_long = s.af_max_long;
  if (s.af_init_short > s.af_max_short) s.af_init_short = s.af_max_short;
  if (s.af_short > s.af_max_short) s.af_short = s.af_max_short;

  bool is_long;
  double sar, ep;
  if (s.start_value == 0.0) {
    // Short when the first move down of the low exceeds the move up of the high (a positive -DM).
    const double down = low[0] - low[1];
    const double up = high[1] - high[0];
    is_long = !(down > 0.0 && up < down);
    sar = is_long ? low[0] : high[0];
  } else {
    is_long = s.start_value > 0.0;
    sar = std::fabs(s.start_value);
  }
  ep = is_long ? high[1] : low[1];
  double af_long = s.af_init_long, af_short = s.af_init_short;
  const double short_sign = negate_short ? -1.0 : 1.0;

  // The first step compares row 1 with itself.
  double new_low = low[1], new_high = high[1];
  const double missing = std::nan("");
  for (std::size_t today = 1; today < n; ++today) {
    const double prev_low = new_low, prev_high = new_high;
    new_low = low[today];
    new_high = high[today];
    // A long stop may not rise above the last two lows, a short one not fall below the last two highs.
    // The lower of the two lows (the higher of the highs) is taken first, off the stop's chain of
    // dependent steps; a NaN one is left out, as a comparison with it would leave the stop alone.
    const double low2 = std::isnan(prev_low) ? new_low : (prev_low > new_low ? new_low : prev_low);
    const double high2 = std::isnan(prev_high) ? new_high : (prev_high < new_high ? new_high : prev_high);
    // std::min and std::max keep sar when low2 or high2 is NaN or equal: one instruction each.
    const auto floor_long = [&] { sar = std::min(sar, low2); };
    const auto ceil_short = [&] { sar = std::max(sar, high2); };
    // A new extreme moves ep and grows the acceleration up to its maximum. (Blends instead of this
    // branch measured slower on the bench's bars: their round trips through integer registers sit on
    // the chain through ep and the acceleration.)
    const auto follow = [](double price, bool extreme, double& ep, double& af, double step, double max) {
      if (extreme) {
        ep = price;
        af += step;
        if (af > max) af = max;
      }
    };
    if (is_long) {
      if (new_low <= sar) {
        is_long = false;
        sar = ep;
        ceil_short();
        if (s.offset_on_reverse != 0.0) sar += sar * s.offset_on_reverse;
        out[today] = short_sign * sar;
        af_short = s.af_init_short;
        ep = new_low;
        sar = sar + af_short * (ep - sar);
        ceil_short();
      } else {
        out[today] = sar;
        follow(new_high, new_high > ep, ep, af_long, s.af_long, s.af_max_long);
        sar = sar + af_long * (ep - sar);
        floor_long();
      }
    } else {
      if (new_high >= sar) {
        is_long = true;
        sar = ep;
        floor_long();
        if (s.offset_on_reverse != 0.0) sar -= sar * s.offset_on_reverse;
        out[today] = sar;
        af_long = s.af_init_long;
        ep = new_high;
        sar = sar + af_long * (ep - sar);
        floor_long();
      } else {
        out[today] = short_sign * sar;
        follow(new_low, new_low < ep, ep, af_short, s.af_short, s.af_max_short);
        sar = sar + af_short * (ep - sar);
        ceil_short();
      }
    }
    // A bar without its high or low has no stop of its own to show.
    out[today] = select(std::isnan(new_high) || std::isnan(new_low), missing, out[today]);
  }
  return out;
}

std::optional<TaError> check_inputs(std::span<const double> high, std::span<const double> low) {
  if (auto e = length_mismatch(high.size(), {low.size()})) return e;
  if (too_short_for(sar_lookback(), high.size())) return too_short_error(sar_lookback(), high.size());
  return std::nullopt;
}

}  // namespace

std::size_t sar_lookback() { return 1; }

TaResult<Series> sar(std::span<const double> high, std::span<const double> low, double acceleration,
                     double maximum) {
  if (auto e = check_inputs(high, low)) return std::unexpected(*e);
  SarSettings s{0.0, 0.0, acceleration, acceleration, maximum, acceleration, acceleration, maximum};
  return walk(high, low, s, false);
}

TaResult<Series> sar_ext(std::span<const double> high, std::span<const double> low, const SarSettings& s) {
  if (auto e = check_inputs(high, low)) return std::unexpected(*e);
  return walk(high, low, s, true);
}

}  // namespace lirn::ta
