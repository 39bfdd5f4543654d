/*
 * Computes an exponential moving average. The weight sum and the weighted sum both decay each row,
 * so the result is a normalised average; span 0 switches to an expanding form that recomputes
 * every row.
 */
#include "kernels/rolling_ema.h"

#include <cmath>

#include "common/fault.h"
#include "kernels/rolling_window.h"

namespace lirn {

using namespace rolling;

namespace {

void ema_expanding(std::span<const double> values, std::span<double> out) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    // beta shrinks the decay as the series grows: row 0 gives beta 0, row 2 gives 0.5.
    const double beta = 1.0 - 2.0 / (static_cast<double>(i) + 2.0);
    const double total = (1.0 - std::pow(beta, static_cast<double>(i + 1))) / (1.0 - beta);
    const double scale = 1.0 / total;
    double sum = 0.0;
    bool any = false;
    for (std::size_t j = 0; j <= i; ++j) {
      const double x = values[j];
      if (!is_valid(x)) continue;
      sum += scale * std::pow(beta, static_cast<double>(i - j)) * x;
      any = true;
    }
    out[i] = any ? sum : kNaN;
  }
}

}  // namespace

void ema(std::span<const double> values, double span, std::span<double> out) {
  check_output(values, out);
  if (values.empty()) return;
  if (!(span >= 0.0)) fault("N must be >= 0.");
  if (span == 0.0) return ema_expanding(values, out);
  const double alpha = span < 1.0 ? span : 2.0 / (span + 1.0);
  const double decay = 1.0 - alpha;
  double weight = 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Decay comes before the valid check, so a missing row still ages the earlier weights. With
    // span 3 (alpha 0.5), values 2, NaN, 4 give 2, 2 and then (1 + 4) / 1.25 = 4.
    weight *= decay;
    sum *= decay;
    const double x = values[i];
    if (is_valid(x)) {
      weight += 1.0;
      sum += x;
    }
    out[i] = weight != 0.0 ? sum / weight : kNaN;
  }
}

std::vector<double> ema(std::span<const double> values, double span) {
  return new_series(values.size(), [&](std::span<double> out) { ema(values, span, out); });
}

}  // namespace lirn
