/*
 * Computes per-date weights proportional to a normalised factor. run_direct_exposure validates the
 * parameters and the data, then run_per_date applies direct_exposure_kernel to each date. The
 * kernel scores the values by z-score, rank or min-max, scales them by the leverage, optionally
 * demeans, zeroes small weights, rescales gross exposure to the leverage and clamps. A date that
 * overflows sets a shared atomic flag, which becomes an error once every date has finished.
 */
#include "utils/direct_exposure.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "common/format.h"
#include "utils/common/pairwise_sum.h"
#include "utils/common/per_date.h"
#include "utils/common/total_order.h"

namespace lirn {

UtilsResult<NormalizeMethod> parse_normalize_method(std::string_view text) {
  if (text == "zscore") return NormalizeMethod::ZScore;
  if (text == "rank") return NormalizeMethod::Rank;
  if (text == "minmax") return NormalizeMethod::MinMax;
  return fail(UtilsError::invalid_parameter(
      fmt("normalize_method must be 'zscore', 'rank' or 'minmax', got '{}'", text)));
}

namespace {

UtilsError weights_overflow() {
  return UtilsError::invalid_parameter("leverage is too large: the weights overflow to infinity");
}

UtilsStatus check_params(const DirectExposureParams& p) {
  // Finiteness is tested first, so NaN and infinities get the "must be finite" message.
  if (!std::isfinite(p.leverage)) return fail(UtilsError::invalid_parameter("leverage must be finite"));
  if (!(p.leverage > 0.0)) return fail(UtilsError::invalid_parameter("leverage must be > 0"));
  if (!std::isfinite(p.max_weight)) return fail(UtilsError::invalid_parameter("max_weight must be finite"));
  if (!std::isfinite(p.min_weight)) return fail(UtilsError::invalid_parameter("min_weight must be finite"));
  // Equal bounds pass; the sign of max_weight is checked in run_direct_exposure.
  if (p.min_weight > p.max_weight) return fail(UtilsError::invalid_parameter("min_weight must be <= max_weight"));
  return {};
}

// Sample z-score; a date whose two or more values are all equal gets 0 (its mean may round away from
// the common value, which would turn rounding noise into full-size scores).
void zscore(std::span<const double> x, std::span<double> u, std::vector<double>& scratch) {
  const std::size_t n = x.size();
  const double count = static_cast<double>(n);
  // A one-row date skips this test: its variance is 0 / 0, which is NaN and not equal to 0, so its
  // score is NaN.
  if (n >= 2 && std::all_of(x.begin(), x.end(), [&](double v) { return v == x[0]; })) {
    std::fill(u.begin(), u.end(), 0.0);
    return;
  }
  // pairwise_sum follows numpy's summation order, so the mean and variance round as numpy's would.
  const double mean = pairwise_sum(x) / count;
  scratch.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double d = x[i] - mean;
    scratch[i] = d * d;
  }
  // Dividing by count - 1 makes this the sample variance.
  const double variance = pairwise_sum(scratch) / (count - 1.0);
  // This covers values that are not all equal but whose squared deviations all come out 0, e.g.
  // when they underflow.
  if (variance == 0.0) {
    std::fill(u.begin(), u.end(), 0.0);
    return;
  }
  const double sd = std::sqrt(variance);
  for (std::size_t i = 0; i < n; ++i) u[i] = (x[i] - mean) / sd;
}

// Average 1-based rank in ascending total order, divided by n, minus 0.5; ties by ==, so every NaN
// stands alone and -0.0 ties with +0.0.
void rank_scores(std::span<const double> x, std::span<double> u) {
  const std::size_t n = x.size();
  const std::vector<std::uint32_t> order = positions_by_total_order(x, SortDirection::Ascending);
  const double count = static_cast<double>(n);
  // [m, t) is one run of tied values in sorted order.
  std::size_t m = 0;
  while (m < n) {
    const double first = x[order[m]];
    std::size_t t = m + 1;
    while (t < n && x[order[t]] == first) ++t;
    // The average of ranks m + 1 through t is (m + 1 + t) / 2; e.g. a tie at sorted places 2 and 3
    // (m 1, t 3) with n 4 scores 2.5 / 4 - 0.5 = 0.125.
    const double score = (static_cast<double>(t + (m + 1)) * 0.5) / count - 0.5;
    for (std::size_t k = m; k < t; ++k) u[order[k]] = score;
    m = t;
  }
}

void minmax_scores(std::span<const double> x, std::span<double> u) {
  double hi = -std::numeric_limits<double>::infinity();
  double lo = std::numeric_limits<double>::infinity();
  // NaN fails both comparisons, so it never sets hi or lo.
  for (double v : x) {
    if (v > hi) hi = v;
    if (v < lo) lo = v;
  }
  // A date with one distinct value gets all zeros.
  if (hi == lo) {
    std::fill(u.begin(), u.end(), 0.0);
    return;
  }
  const double range = hi - lo;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double d = x[i] - lo;
    // Maps lo to -1 and hi to +1; e.g. lo 2, hi 6 and x 3 give (1 + 1) / 4 - 1 = -0.5.
    u[i] = (d + d) / range - 1.0;
  }
}

}  // namespace

bool direct_exposure_kernel(std::span<const double> values, const DirectExposureParams& params,
                            std::span<double> out) {
  const std::size_t n = values.size();
  const double count = static_cast<double>(n);
  const double leverage = params.leverage;
  // One scratch buffer serves both the z-score's squared deviations and the absolute weights
  // below.
  std::vector<double> scratch;
  switch (params.method) {
    case NormalizeMethod::ZScore: zscore(values, out, scratch); break;
    case NormalizeMethod::Rank: rank_scores(values, out); break;
    case NormalizeMethod::MinMax: minmax_scores(values, out); break;
  }
  // The normalised values are finite or NaN, so from here on an infinity, or a sum of finite weights
  // that is not finite, can only be an overflow of the leverage's scale.
  bool overflow = false, any_nan = false;
  for (double& w : out) {
    w *= leverage;
    overflow |= std::isinf(w);
    any_nan |= std::isnan(w);
  }
  if (params.risk_neutral) {
    // A mean that is not finite while no weight is NaN can only come from the sum overflowing.
    const double mean = pairwise_sum(out) / count;
    overflow |= !any_nan && !std::isfinite(mean);
    for (double& w : out) {
      w -= mean;
      overflow |= std::isinf(w);
    }
  }
  // With min_weight 0 or below no weight could be zeroed, so the pass is skipped; a NaN weight is
  // never zeroed, because its fabs compares false.
  if (params.min_weight > 0.0) {
    for (double& w : out) {
      if (std::fabs(w) < params.min_weight) w = 0.0;
    }
  }
  scratch.resize(n);
  for (std::size_t i = 0; i < n; ++i) scratch[i] = std::fabs(out[i]);
  const double gross = pairwise_sum(scratch);
  if (overflow || std::isinf(gross)) return false;
  // A NaN gross skips the rescale, so a date with a NaN weight keeps its unscaled weights, only
  // clamped. A zero gross, where every weight is 0, leaves the zeros as they are.
  if (gross > 0.0) {
    const double f = leverage / gross;
    for (double& w : out) w *= f;
  }
  for (double& w : out) {
    // Without the NaN test, std::max(-max_weight, NaN) would return -max_weight and replace the
    // NaN.
    if (!std::isnan(w)) w = std::min(params.max_weight, std::max(-params.max_weight, w));
  }
  return true;
}

UtilsResult<std::vector<double>> run_direct_exposure(std::span<const std::int64_t> dt, const FloatColumn& factor,
                                                     const DirectExposureParams& params) {
  if (auto ok = check_params(params); !ok) return fail(ok.error());
  if (dt.size() != factor.values.size()) return fail(UtilsError::schema("dt and factor length mismatch"));
  if (factor.has_nulls) return fail(UtilsError::schema("factor must not contain nulls"));
  // The clamp interval [-max_weight, max_weight] must not be empty.
  if (params.max_weight < 0.0) return fail(UtilsError::invalid_parameter("max_weight must be >= 0"));
  // Tasks only ever set the flag to true, and it is read only after run_per_date has waited for
  // every task.
  std::atomic<bool> overflow{false};
  auto weights = run_per_date(dt, factor.values, [&](std::span<const double> v, std::span<double> out) {
    if (!direct_exposure_kernel(v, params, out)) overflow.store(true, std::memory_order_relaxed);
  });
  // On overflow the computed weights are discarded; an error from run_per_date itself is returned
  // as it is.
  if (weights && overflow.load()) return fail(weights_overflow());
  return weights;
}

}  // namespace lirn
