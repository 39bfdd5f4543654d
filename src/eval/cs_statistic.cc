#include "eval/cs_statistic.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "common/fault.h"

namespace lirn {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sum of (v - mean)^k for k = 2, 3, 4, each in sequence order from -0.0.
struct CentralSums {
  double s2 = -0.0;
  double s3 = -0.0;
  double s4 = -0.0;
};

CentralSums central_sums(std::span<const double> values, double mean) {
  CentralSums c;
  for (double v : values) {
    const double d = v - mean;
    const double d2 = d * d;
    c.s2 += d2;
    c.s3 += d2 * d;
    c.s4 += d2 * d2;
  }
  return c;
}

double sample_std(std::span<const double> values, double mean) {
  double s2 = -0.0;
  for (double v : values) {
    const double d = v - mean;
    s2 += d * d;
  }
  return std::sqrt(s2 / static_cast<double>(values.size() - 1));
}

// ((equal + 1) / 2 + below) / n as its numerator 2 * below + equal + 1 over 2n: the halves and the
// whole counts add up exactly, so the quotient is the one the rank formula gives.
std::uint64_t numerator_of_counts(std::size_t equal, std::size_t below) { return 2 * below + equal + 1; }

std::pair<std::size_t, std::size_t> counts_in_sorted(std::span<const double> sorted, double x) {
  if (std::isinf(x)) {
    // Only an equal infinity is within the tolerance of an infinity.
    const auto [lower, upper] = std::equal_range(sorted.begin(), sorted.end(), x);
    return {static_cast<std::size_t>(upper - lower), static_cast<std::size_t>(lower - sorted.begin())};
  }
  // v - x rounds monotonically in v, so both counts are partition points of the sorted values.
  const auto lower = std::partition_point(sorted.begin(), sorted.end(),
                                          [x](double v) { return v - x <= -kCsRankTolerance; });
  const auto upper = std::partition_point(lower, sorted.end(), [x](double v) { return v - x < kCsRankTolerance; });
  return {static_cast<std::size_t>(upper - lower), static_cast<std::size_t>(lower - sorted.begin())};
}

}  // namespace

double cs_mean(std::span<const double> values) {
  double sum = -0.0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

std::uint64_t cs_rank_numerator(std::span<const double> values, double x) {
  std::size_t below = 0;
  std::size_t equal = 0;
  for (double v : values) {
    // An infinity is tied with itself, although inf - inf is NaN.
    if (std::fabs(v - x) < kCsRankTolerance || v == x) {
      ++equal;
    } else if (v < x) {
      ++below;  // a near-tie counts once, as equal
    }
  }
  return numerator_of_counts(equal, below);
}

double cs_rank(std::span<const double> values, double x) {
  return cs_rank_of_numerator(cs_rank_numerator(values, x), values.size());
}

double cs_rank_sorted(std::span<const double> sorted, double x) {
  const auto [equal, below] = counts_in_sorted(sorted, x);
  return cs_rank_of_numerator(numerator_of_counts(equal, below), sorted.size());
}

void cs_rank_numerators_of_sorted(std::span<const double> sorted, std::span<std::uint32_t> out) {
  const std::size_t n = sorted.size();
  std::size_t lower = 0;  // first value not below x by the tolerance
  std::size_t upper = 0;  // first value not within the tolerance above x
  for (std::size_t k = 0; k < n; ++k) {
    const double x = sorted[k];
    if (std::isinf(x)) {
      const auto [equal, below] = counts_in_sorted(sorted, x);
      out[k] = static_cast<std::uint32_t>(numerator_of_counts(equal, below));
      continue;
    }
    // Most values are apart from both neighbours by the tolerance: then k values lie below and x is
    // tied with itself only.
    const bool apart_below = k == 0 || sorted[k - 1] - x <= -kCsRankTolerance;
    if (apart_below && (k + 1 == n || sorted[k + 1] - x >= kCsRankTolerance)) {
      out[k] = static_cast<std::uint32_t>(numerator_of_counts(1, k));
      continue;
    }
    // Both bounds only move forward as x grows.
    while (lower < n && sorted[lower] - x <= -kCsRankTolerance) ++lower;
    upper = std::max(upper, lower);
    while (upper < n && sorted[upper] - x < kCsRankTolerance) ++upper;
    out[k] = static_cast<std::uint32_t>(numerator_of_counts(upper - lower, lower));
  }
}

double cs_median_sorted(std::span<const double> sorted) {
  const std::size_t n = sorted.size();
  if (n == 0) index_fault(0, 0);
  if (n % 2 == 1) return sorted[n / 2];
  return (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5;
}

double CsZscoreParams::apply(double x) const { return valid ? (x - mean) / std : kNaN; }

CsZscoreParams cs_zscore_params(std::span<const double> values) {
  if (values.size() < 2) return {kNaN, kNaN, false};
  const double mean = cs_mean(values);
  const double s = sample_std(values, mean);
  return {mean, s, !(s < kCsZscoreMinStd)};
}

double cs_statistic(std::uint8_t code, std::span<const double> values, double x) {
  const std::size_t n = values.size();
  switch (code) {
    case kCsMean:
      return cs_mean(values);
    case kCsStd:
      return n < 2 ? 0.0 : sample_std(values, cs_mean(values));
    case kCsSkew:
    case kCsKurt: {
      if (n < (code == kCsSkew ? 3u : 4u)) return kNaN;
      const double count = static_cast<double>(n);
      const CentralSums c = central_sums(values, cs_mean(values));
      const double m2 = c.s2 / count;
      if (m2 <= 0.0) return kNaN;
      if (code == kCsSkew) return (c.s3 / count) / std::pow(m2, 1.5);
      return (c.s4 / count) / (m2 * m2) - 3.0;
    }
    case kCsMedian: {
      std::vector<double> sorted(values.begin(), values.end());
      std::sort(sorted.begin(), sorted.end());
      return cs_median_sorted(sorted);
    }
    case kCsZscore:
      return cs_zscore_params(values).apply(x);
    default:
      return cs_rank(values, x);
  }
}

}  // namespace lirn
