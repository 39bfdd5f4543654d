#include "kernels/ta/average.h"

#include <algorithm>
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

// Levels cascaded EMAs of x in one pass: level 0 smooths x, level j smooths level j - 1, and each level
// is seeded with the mean of the first p values of the level below (so level j starts at row
// j (p - 1)). step(prev, input) is one EMA update. emit(row, e) sees every row from Levels (p - 1) on
// with e[0..Levels - 1]. Needs x.size() > Levels (p - 1) and p >= 1.
template <int Levels, class Step, class Emit>
void ema_cascade(std::span<const double> x, std::size_t p, Step step, Emit emit) {
  const double width = static_cast<double>(p);
  double e[Levels];
  std::size_t i = 0;
  double total = 0.0;
  for (; i < p; ++i) total += x[i];
  e[0] = total / width;
  for (int level = 1; level < Levels; ++level) {
    total = e[level - 1];
    for (std::size_t j = 1; j < p; ++j, ++i) {
      e[0] = step(e[0], x[i]);
      for (int up = 1; up < level; ++up) e[up] = step(e[up], e[up - 1]);
      total += e[level - 1];
    }
    e[level] = total / width;
  }
  emit(i - 1, e);
  for (; i < x.size(); ++i) {
    e[0] = step(e[0], x[i]);
#pragma GCC unroll 8
    for (int up = 1; up < Levels; ++up) e[up] = step(e[up], e[up - 1]);
    emit(i, e);
  }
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
  // A factor of 1 keeps only the newest value: the series itself, without (x - prev) + prev rounding.
  if (period == 1 && k == 1.0) return Series(x.begin(), x.end());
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
  // Weights by distance d from the newest row: min(d + 1, p - d), summing to m^2 (odd p = 2m - 1) or
  // m (m + 1) (even p = 2m). Moving on one row adds the newest m values and drops the m values from
  // the row that leaves, so the weighted sum runs on two m-wide sums.
  const std::size_t m = (period + 1) / 2;
  const double scale = 1.0 / (period % 2 == 1 ? static_cast<double>(m * m) : static_cast<double>(m * (m + 1)));
  Series out = nan_series(x.size());
  double weighted = 0.0, newest = 0.0, older = 0.0;
  for (std::size_t row = 0; row < period; ++row) {
    const std::size_t d = period - 1 - row;
    weighted += x[row] * static_cast<double>(std::min(d + 1, period - d));
  }
  for (std::size_t row = period - m; row < period; ++row) newest += x[row];
  for (std::size_t row = 0; row + 1 < m; ++row) older += x[row];
  out[period - 1] = weighted * scale;
  for (std::size_t i = period; i < x.size(); ++i) {
    newest += x[i];
    newest -= x[i - m];
    older += x[i - period + m - 1];
    if (i > period) older -= x[i - period - 1];
    weighted += newest - older;
    out[i] = weighted * scale;
  }
  return out;
}

std::size_t dema_lookback(std::size_t period) { return sat_mul(2, minus_one(period)); }

TaResult<Series> dema(std::span<const double> x, std::size_t period) {
  if (period < 2) return std::unexpected(period_below(period, 2, " for DEMA"));
  if (too_short_for(dema_lookback(period), x.size())) return std::unexpected(too_short_error(dema_lookback(period), x.size()));
  const double k = ema_factor(period);
  Series out = nan_series(x.size());
  ema_cascade<2>(x, period, [k](double prev, double in) { return (in - prev) * k + prev; },
                 [&](std::size_t i, const double* e) { out[i] = 2.0 * e[0] - e[1]; });
  return out;
}

std::size_t tema_lookback(std::size_t period) { return sat_mul(3, minus_one(period)); }

TaResult<Series> tema(std::span<const double> x, std::size_t period) {
  if (period < 2) return std::unexpected(period_below(period, 2, " for TEMA"));
  if (too_short_for(tema_lookback(period), x.size())) return std::unexpected(too_short_error(tema_lookback(period), x.size()));
  const double k = ema_factor(period);
  Series out = nan_series(x.size());
  ema_cascade<3>(x, period, [k](double prev, double in) { return (in - prev) * k + prev; },
                 [&](std::size_t i, const double* e) { out[i] = e[2] + (3.0 * e[0] - 3.0 * e[1]); });
  return out;
}

std::size_t t3_lookback(std::size_t period) { return sat_mul(6, minus_one(period)); }

TaResult<Series> t3(std::span<const double> x, std::size_t period, double vfactor) {
  if (period < 2) return std::unexpected(period_below(period, 2, " for T3"));
  if (too_short_for(t3_lookback(period), x.size())) return std::unexpected(too_short_error(t3_lookback(period), x.size()));
  const double k = ema_factor(period);
  const double keep = 1.0 - k;
  const double v2 = vfactor * vfactor;
  const double c1 = -(v2 * vfactor);
  const double c2 = 3.0 * (v2 - c1);
  const double c3 = -6.0 * v2 - 3.0 * (vfactor - c1);
  const double c4 = 1.0 + 3.0 * vfactor - c1 + 3.0 * v2;
  Series out = nan_series(x.size());
  ema_cascade<6>(x, period, [k, keep](double prev, double in) { return k * in + keep * prev; },
                 [&](std::size_t i, const double* e) { out[i] = c1 * e[5] + c2 * e[4] + c3 * e[3] + c4 * e[2]; });
  return out;
}

}  // namespace lirn::ta
