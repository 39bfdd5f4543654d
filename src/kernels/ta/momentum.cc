#include "kernels/ta/momentum.h"

#include "kernels/ta/tolerance.h"

namespace lirn::ta {
namespace {

double rsi_value(double gain, double loss) {
  const double total = gain + loss;
  return near_zero(total) ? 0.0 : 100.0 * (gain / total);
}

}  // namespace

std::size_t rsi_lookback(std::size_t period) { return period; }

TaResult<Series> rsi(std::span<const double> x, std::size_t period) {
  if (period < 2) return std::unexpected(period_below(period, 2));
  if (too_short_for(rsi_lookback(period), x.size())) return std::unexpected(too_short_error(rsi_lookback(period), x.size()));
  const double p = static_cast<double>(period);
  Series out = nan_series(x.size());
  double gain = 0.0, loss = 0.0;
  for (std::size_t i = 1; i <= period; ++i) {
    const double move = x[i] - x[i - 1];
    if (move < 0.0)
      loss -= move;
    else
      gain += move;
  }
  // Averages are scaled by the reciprocal of the period, as TA-Lib does (to the last bit).
  const double inverse = 1.0 / p;
  gain *= inverse;
  loss *= inverse;
  out[period] = rsi_value(gain, loss);
  // Wilder smoothing: avg = (avg * (p - 1) + new) / p, for the gain and the loss alike.
  const double keep = p - 1.0;
  for (std::size_t i = period + 1; i < x.size(); ++i) {
    const double move = x[i] - x[i - 1];
    // Masks rather than a branch (the sign of a move is a coin toss on real prices); the zero terms
    // add nothing, and a NaN move still spoils the averages.
    const double down = static_cast<double>(move < 0.0);
    gain = gain * keep + move * (1.0 - down);
    loss = loss * keep - move * down;
    gain *= inverse;
    loss *= inverse;
    out[i] = rsi_value(gain, loss);
  }
  return out;
}

}  // namespace lirn::ta
