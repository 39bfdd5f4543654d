#include "eval/cs_statistic.h"

#include <algorithm>
#include <cmath>
#include <limits>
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

double rank_from_counts(std::size_t equal, std::size_t below, std::size_t n) {
  return (static_cast<double>(equal + 1) * 0.5 + static_cast<double>(below)) / static_cast<double>(n);
}

}  // namespace

double cs_mean(std::span<const double> values) {
  double sum = -0.0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

double cs_rank(std::span<const double> values, double x) {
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
  return rank_from_counts(equal, below, values.size());
}

double cs_rank_sorted(std::span<const double> sorted, double x) {
  if (std::isinf(x)) {
    // Only an equal infinity is within the tolerance of an infinity.
    const auto [lower, upper] = std::equal_range(sorted.begin(), sorted.end(), x);
    return rank_from_counts(static_cast<std::size_t>(upper - lower), static_cast<std::size_t>(lower - sorted.begin()),
                            sorted.size());
  }
  // v - x rounds monotonically in v, so both counts are partition points of the sorted values.
  const auto lower = std::partition_point(sorted.begin(), sorted.end(),
                                          [x](double v) { return v - x <= -kCsRankTolerance; });
  const auto upper = std::partition_point(lower, sorted.end(), [x](double v) { return v - x < kCsRankTolerance; });
  return rank_from_counts(static_cast<std::size_t>(upper - lower), static_cast<std::size_t>(lower - sorted.begin()),
                          sorted.size());
}

void cs_ranks_of_sorted(std::span<const double> sorted, std::span<double> ranks) {
  const std::size_t n = sorted.size();
  std::size_t lower = 0;  // first value not below x by the tolerance
  std::size_t upper = 0;  // first value not within the tolerance above x
  for (std::size_t k = 0; k < n; ++k) {
    const double x = sorted[k];
    if (std::isinf(x)) {
      ranks[k] = cs_rank_sorted(sorted, x);
      continue;
    }
    // Both bounds only move forward as x grows.
    while (lower < n && sorted[lower] - x <= -kCsRankTolerance) ++lower;
    upper = std::max(upper, lower);
    while (upper < n && sorted[upper] - x < kCsRankTolerance) ++upper;
    ranks[k] = rank_from_counts(upper - lower, lower, n);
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
