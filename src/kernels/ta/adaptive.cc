/*
 * Computes two adaptive moving averages. kama keeps a running path length over a sliding window
 * and turns each bar's efficiency ratio into a squared smoothing constant. mama passes prices
 * through PriceSmoother, then four HilbertStage filters whose halves follow bar parity. Their
 * in-phase and quadrature outputs give a phase rate that sets alpha, and a smoothed period that
 * scales the next bar's filters.
 */
#include "kernels/ta/adaptive.h"

#include <cmath>

#include "common/format.h"
#include "kernels/ta/tolerance.h"

namespace lirn::ta {
namespace {

// The efficiency ratio's smoothing constant: (er * (2/3 - 2/31) + 2/31) squared.
double kama_constant(double change, double path) {
  const double fastest = 2.0 / (2.0 + 1.0);
  const double slowest = 2.0 / (30.0 + 1.0);
  // A move as long as the path, or a flat path, counts as fully efficient, which also avoids
  // dividing by zero; change 3 over path 6 gives er 0.5, sc about 0.366, squared about 0.134.
  const double er = (path <= change || near_zero(path)) ? 1.0 : std::fabs(change / path);
  const double sc = er * (fastest - slowest) + slowest;
  return sc * sc;
}

}  // namespace

std::size_t kama_lookback(std::size_t period) { return period; }

TaResult<Series> kama(std::span<const double> x, std::size_t period) {
  if (period < 2) return std::unexpected(period_below(period, 2));
  if (too_short_for(kama_lookback(period), x.size())) return std::unexpected(too_short_error(kama_lookback(period), x.size()));
  Series out = nan_series(x.size());
  // path: the sum of |x[j] - x[j-1]| over the window of period + 1 values ending at today.
  double path = 0.0;
  // Seeds the path over x[0..period], the window of the first output row.
  for (std::size_t j = 0; j < period; ++j) path += std::fabs(x[j] - x[j + 1]);
  double prev = x[period - 1];
  // One update with x[period] on the x[period - 1] seed makes row period the first output.
  prev = (x[period] - prev) * kama_constant(x[period] - x[0], path) + prev;
  out[period] = prev;
  for (std::size_t today = period + 1; today < x.size(); ++today) {
    const std::size_t trailing = today - period;
    // Slides the window to x[trailing..today]; with period 2 and today 3 the path becomes |x1 -
    // x2| + |x2 - x3|.
    path -= std::fabs(x[trailing - 1] - x[trailing]);
    path += std::fabs(x[today] - x[today - 1]);
    prev = (x[today] - prev) * kama_constant(x[today] - x[trailing], path) + prev;
    out[today] = prev;
  }
  return out;
}

namespace {

// One stage of the Hilbert transform, 0.0962 v[t] + 0.5769 v[t-2] - 0.5769 v[t-4] - 0.0962 v[t-6],
// scaled by the period adjustment. Bars alternate between an odd and an even half, each with its own
// three-slot ring of past terms, so that every half only sees the bars two apart.
class HilbertStage {
public:
  // Within one half, ring[slot] held the term from three calls (six bars) ago and prev held b
  // times the input from two calls ago, giving a v[t] + b v[t-2] - b v[t-4] - a v[t-6]. The caller
  // must pass both halves the same slot and advance it only after the even bar.
  double step(double input, bool even, std::size_t slot, double adjustment) {
    Half& h = even ? even_ : odd_;
    const double term = a * input;
    double value = -h.ring[slot];
    h.ring[slot] = term;
    value += term;
    value -= h.prev;
    h.prev = b * h.prev_input;
    value += h.prev;
    h.prev_input = input;
    return value * adjustment;
  }

private:
  static constexpr double a = 0.0962;
  static constexpr double b = 0.5769;
  struct Half {
    double ring[3] = {0.0, 0.0, 0.0};
    double prev = 0.0;
    double prev_input = 0.0;
  };
  Half odd_, even_;
};

// The 4-bar weighted price (4 x[t] + 3 x[t-1] + 2 x[t-2] + x[t-3]) / 10 kept as running sums.
class PriceSmoother {
public:
  // Starts the sums as x0 + x1 + x2 and x0 + 2 x1 + 3 x2, so the first step must get x[3].
  explicit PriceSmoother(std::span<const double> x) : x_(x) {
    sub_ = x[0];
    sum_ = x[0];
    sub_ += x[1];
    sum_ += x[1] * 2.0;
    sub_ += x[2];
    sum_ += x[2] * 3.0;
  }
  // Prices must come in order, since the trailing value is read by its own counter; subtracting
  // sub after the output lowers every weight by one, so after x[3] the sum is x1 + 2 x2 + 3 x3.
  double step(double price) {
    sub_ += price;
    sub_ -= trailing_value_;
    sum_ += price * 4.0;
    trailing_value_ = x_[trailing_++];
    const double smoothed = sum_ * 0.1;
    sum_ -= sub_;
    return smoothed;
  }

private:
  std::span<const double> x_;
  double sub_ = 0.0, sum_ = 0.0, trailing_value_ = 0.0;
  std::size_t trailing_ = 0;
};

}  // namespace

std::size_t mama_lookback() { return 32; }

TaResult<MamaLines> mama(std::span<const double> x, double fastlimit, double slowlimit) {
  if (too_short_for(mama_lookback(), x.size())) return std::unexpected(too_short_error(mama_lookback(), x.size()));
  if (!(fastlimit > 0.0 && fastlimit <= 1.0))
    return std::unexpected(TaError::invalid_parameter("fastlimit", format_real(fastlimit), "must be in (0, 1]"));
  if (!(slowlimit > 0.0 && slowlimit < fastlimit))
    return std::unexpected(TaError::invalid_parameter("slowlimit", format_real(slowlimit), "must be in (0, fastlimit)"));

  const double rad2deg = 180.0 / (4.0 * std::atan(1.0));
  MamaLines lines{nan_series(x.size()), nan_series(x.size())};
  PriceSmoother smoother(x);
  std::size_t today = 3;
  // Bars 3 to 11 only fill the smoother; their results are dropped.
  for (; today < 12; ++today) smoother.step(x[today]);

  HilbertStage detrender_stage, q1_stage, ji_stage, jq_stage;
  std::size_t slot = 0;
  double period = 0.0, prev_phase = 0.0;
  double prev_i2 = 0.0, prev_q2 = 0.0, re = 0.0, im = 0.0;
  // An odd bar stores its detrender into the even-bar variables and the reverse, so i1_prev3 is
  // the detrender of three bars earlier.
  double i1_odd_prev3 = 0.0, i1_odd_prev2 = 0.0, i1_even_prev3 = 0.0, i1_even_prev2 = 0.0;
  double mama_value = 0.0, fama_value = 0.0;
  for (; today < x.size(); ++today) {
    // Uses the previous bar's period; on the first bar it is 0, giving 0.54.
    const double adjustment = 0.075 * period + 0.54;
    const double price = x[today];
    const double smoothed = smoother.step(price);
    const bool even = today % 2 == 0;
    const double detrender = detrender_stage.step(smoothed, even, slot, adjustment);
    const double q1 = q1_stage.step(detrender, even, slot, adjustment);
    const double i1_prev3 = even ? i1_even_prev3 : i1_odd_prev3;
    const double ji = ji_stage.step(i1_prev3, even, slot, adjustment);
    const double jq = jq_stage.step(q1, even, slot, adjustment);
    if (even && ++slot == 3) slot = 0;
    const double q2 = 0.2 * (q1 + ji) + 0.8 * prev_q2;
    const double i2 = 0.2 * (i1_prev3 - jq) + 0.8 * prev_i2;
    if (even) {
      i1_odd_prev3 = i1_odd_prev2;
      i1_odd_prev2 = detrender;
    } else {
      i1_even_prev3 = i1_even_prev2;
      i1_even_prev2 = detrender;
    }
    const double phase = i1_prev3 != 0.0 ? std::atan(q1 / i1_prev3) * rad2deg : 0.0;
    double delta = prev_phase - phase;
    prev_phase = phase;
    // With fastlimit 0.5, a delta of 20 gives alpha 0.025, raised to a slowlimit of 0.05.
    if (delta < 1.0) delta = 1.0;
    double alpha = fastlimit;
    if (delta > 1.0) {
      alpha = fastlimit / delta;
      if (alpha < slowlimit) alpha = slowlimit;
    }
    mama_value = alpha * price + (1.0 - alpha) * mama_value;
    alpha *= 0.5;
    fama_value = alpha * mama_value + (1.0 - alpha) * fama_value;
    // Rows 12 to 31 still run the filters so they settle before any output.
    if (today >= mama_lookback()) {
      lines.mama[today] = mama_value;
      lines.fama[today] = fama_value;
    }
    re = 0.2 * (i2 * prev_i2 + q2 * prev_q2) + 0.8 * re;
    im = 0.2 * (i2 * prev_q2 - q2 * prev_i2) + 0.8 * im;
    prev_q2 = q2;
    prev_i2 = i2;
    const double last_period = period;
    if (im != 0.0 && re != 0.0) period = 360.0 / (std::atan(im / re) * rad2deg);
    // On the first bar the last period 0 forces 0, then 6, then 0.2 x 6 = 1.2 after smoothing.
    if (period > 1.5 * last_period) period = 1.5 * last_period;
    if (period < 0.67 * last_period) period = 0.67 * last_period;
    if (period < 6.0)
      period = 6.0;
    else if (period > 50.0)
      period = 50.0;
    period = 0.2 * period + 0.8 * last_period;
  }
  return lines;
}

}  // namespace lirn::ta
