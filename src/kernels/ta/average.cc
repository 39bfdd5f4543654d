#include "kernels/ta/average.h"

#include <cmath>

namespace lirn::ta {
namespace {

std::size_t minus_one(std::size_t p) { return p == 0 ? 0 : p - 1; }

// Simple mean of every full window of in, written at the window's last row; in.size() >= p >= 1.
void sma_into(std::span<const double> in, std::size_t p, std::span<double> out) {
  double total = 0.0;
  for (std::size_t i = 0; i + 1 < p; ++i) total += in[i];
  for (std::size_t i = p - 1, trailing = 0; i < in.size(); ++i, ++trailing) {
    total += in[i];
    const double sum = total;
    total -= in[trailing];
    out[i] = sum / static_cast<double>(p);
  }
}

// EMA of in seeded with the mean of its first p values, written from row p - 1; in.size() >= p >= 1.
void ema_into(std::span<const double> in, std::size_t p, double k, std::span<double> out) {
  double prev = 0.0;
  for (std::size_t i = 0; i < p; ++i) prev += in[i];
  prev /= static_cast<double>(p);
  out[p - 1] = prev;
  for (std::size_t i = p; i < in.size(); ++i) {
    prev = (in[i] - prev) * k + prev;
    out[i] = prev;
  }
}

// EMA of the valid tail of `in` (rows from `first` on), placed at the same rows of a fresh series.
Series ema_of_tail(const Series& in, std::size_t first, std::size_t p, double k) {
  Series out = nan_series(in.size());
  std::span<const double> tail(in.data() + first, in.size() - first);
  ema_into(tail, p, k, std::span<double>(out.data() + first, tail.size()));
  return out;
}

}  // namespace

std::size_t sma_lookback(std::size_t period) { return minus_one(period); }

TaResult<Series> sma(std::span<const double> x, std::size_t period) {
  if (period < 1) return std::unexpected(period_below(period, 1));
  if (too_short_for(sma_lookback(period), x.size())) return std::unexpected(too_short_error(sma_lookback(period), x.size()));
  Series out = nan_series(x.size());
  sma_into(x, period, out);
  return out;
}

double ema_factor(std::size_t period) { return 2.0 / (static_cast<double>(period) + 1.0); }

std::size_t ema_lookback(std::size_t period) { return minus_one(period); }

TaResult<Series> ema(std::span<const double> x, std::size_t period, double k) {
  if (period < 1) return std::unexpected(period_below(period, 1));
  if (too_short_for(ema_lookback(period), x.size())) return std::unexpected(too_short_error(ema_lookback(period), x.size()));
  Series out = nan_series(x.size());
  ema_into(x, period, k, out);
  return out;
}

std::size_t wma_lookback(std::size_t period) { return minus_one(period); }

TaResult<Series> wma(std::span<const double> x, std::size_t period) {
  if (period < 1) return std::unexpected(period_below(period, 1));
  if (too_short_for(wma_lookback(period), x.size())) return std::unexpected(too_short_error(wma_lookback(period), x.size()));
  // One weight: the series itself, without the rounding drift of the running sums.
  if (period == 1) return Series(x.begin(), x.end());
  Series out = nan_series(x.size());
  const double p = static_cast<double>(period);
  const double divider = p * (p + 1.0) / 2.0;
  // weighted: sum of x[j] * (its weight), plain: the sum of the window; moving one row lowers every
  // weight by one, which is subtracting the plain sum.
  double weighted = 0.0, plain = 0.0, trailing_value = 0.0;
  for (std::size_t i = 0; i + 1 < period; ++i) {
    plain += x[i];
    weighted += x[i] * static_cast<double>(i + 1);
  }
  for (std::size_t i = period - 1, trailing = 0; i < x.size(); ++i, ++trailing) {
    plain += x[i];
    plain -= trailing_value;
    weighted += x[i] * p;
    trailing_value = x[trailing];
    out[i] = weighted / divider;
    weighted -= plain;
  }
  return out;
}

std::size_t trima_lookback(std::size_t period) { return minus_one(period); }

TaResult<Series> trima(std::span<const double> x, std::size_t period) {
  if (period < 1) return std::unexpected(period_below(period, 1));
  if (period == 1) return Series(x.begin(), x.end());
  if (too_short_for(trima_lookback(period), x.size())) return std::unexpected(too_short_error(trima_lookback(period), x.size()));
  // The triangle is the mean of means: odd periods (m, m) with m = (p + 1) / 2, even ones (p / 2, p / 2 + 1).
  const std::size_t first = period % 2 == 1 ? (period + 1) / 2 : period / 2;
  const std::size_t second = period % 2 == 1 ? first : first + 1;
  Series inner = nan_series(x.size());
  sma_into(x, first, inner);
  Series out = nan_series(x.size());
  std::span<const double> tail(inner.data() + first - 1, x.size() - (first - 1));
  sma_into(tail, second, std::span<double>(out.data() + first - 1, tail.size()));
  return out;
}

std::size_t dema_lookback(std::size_t period) { return sat_mul(2, minus_one(period)); }

TaResult<Series> dema(std::span<const double> x, std::size_t period) {
  if (period < 2) return std::unexpected(period_below(period, 2, " for DEMA"));
  if (too_short_for(dema_lookback(period), x.size())) return std::unexpected(too_short_error(dema_lookback(period), x.size()));
  const double k = ema_factor(period);
  Series e1 = nan_series(x.size());
  ema_into(x, period, k, e1);
  Series e2 = ema_of_tail(e1, period - 1, period, k);
  Series out = nan_series(x.size());
  for (std::size_t i = dema_lookback(period); i < x.size(); ++i) out[i] = 2.0 * e1[i] - e2[i];
  return out;
}

std::size_t tema_lookback(std::size_t period) { return sat_mul(3, minus_one(period)); }

TaResult<Series> tema(std::span<const double> x, std::size_t period) {
  if (period < 2) return std::unexpected(period_below(period, 2, " for TEMA"));
  if (too_short_for(tema_lookback(period), x.size())) return std::unexpected(too_short_error(tema_lookback(period), x.size()));
  const double k = ema_factor(period);
  Series e1 = nan_series(x.size());
  ema_into(x, period, k, e1);
  Series e2 = ema_of_tail(e1, period - 1, period, k);
  Series e3 = ema_of_tail(e2, 2 * (period - 1), period, k);
  Series out = nan_series(x.size());
  for (std::size_t i = tema_lookback(period); i < x.size(); ++i) out[i] = e3[i] + (3.0 * e1[i] - 3.0 * e2[i]);
  return out;
}

std::size_t t3_lookback(std::size_t period) { return sat_mul(6, minus_one(period)); }

TaResult<Series> t3(std::span<const double> x, std::size_t period, double vfactor) {
  if (period < 2) return std::unexpected(period_below(period, 2, " for T3"));
  if (too_short_for(t3_lookback(period), x.size())) return std::unexpected(too_short_error(t3_lookback(period), x.size()));
  const double k = ema_factor(period);
  const double keep = 1.0 - k;
  const double p = static_cast<double>(period);
  // e[0..5]: the six cascaded EMAs, each seeded with the mean of the first period values of the one before.
  double e[6];
  std::size_t i = 0;
  double total = 0.0;
  for (; i < period; ++i) total += x[i];
  e[0] = total / p;
  for (int level = 1; level < 6; ++level) {
    total = e[level - 1];
    for (std::size_t j = 1; j < period; ++j, ++i) {
      e[0] = k * x[i] + keep * e[0];
      for (int up = 1; up < level; ++up) e[up] = k * e[up - 1] + keep * e[up];
      total += e[level - 1];
    }
    e[level] = total / p;
  }
  const double v2 = vfactor * vfactor;
  const double c1 = -(v2 * vfactor);
  const double c2 = 3.0 * (v2 - c1);
  const double c3 = -6.0 * v2 - 3.0 * (vfactor - c1);
  const double c4 = 1.0 + 3.0 * vfactor - c1 + 3.0 * v2;
  Series out = nan_series(x.size());
  out[i - 1] = c1 * e[5] + c2 * e[4] + c3 * e[3] + c4 * e[2];
  for (; i < x.size(); ++i) {
    e[0] = k * x[i] + keep * e[0];
    for (int up = 1; up < 6; ++up) e[up] = k * e[up - 1] + keep * e[up];
    out[i] = c1 * e[5] + c2 * e[4] + c3 * e[3] + c4 * e[2];
  }
  return out;
}

}  // namespace lirn::ta
