// Statistics of one date's cross-section of values: rank, mean, std, skew, kurtosis, median, z-score.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace lirn {

// Statistic codes, shared by the nested cross-section operators, the per-date pass and the IC grid.
inline constexpr std::uint8_t kCsRank = 0;
inline constexpr std::uint8_t kCsMean = 1;
inline constexpr std::uint8_t kCsStd = 2;
inline constexpr std::uint8_t kCsSkew = 3;
inline constexpr std::uint8_t kCsKurt = 4;
inline constexpr std::uint8_t kCsMedian = 5;
inline constexpr std::uint8_t kCsZscore = 6;

// Absolute tolerance under which two values count as tied in the rank.
inline constexpr double kCsRankTolerance = 2.220446049250313e-16;
// Standard deviations below this make the z-score NaN.
inline constexpr double kCsZscoreMinStd = 1e-14;

// The statistic `code` of the valid (non-NaN) values, in their order; x is the current value, read only
// by the rank and the z-score. Codes other than 1..6 give the rank. Sums run in sequence order from -0.0.
// The median of an empty sequence is an internal fault.
double cs_statistic(std::uint8_t code, std::span<const double> values, double x);

// The mean of values, summed in sequence order from -0.0.
double cs_mean(std::span<const double> values);

// Percentile rank of x among values: ((equal + 1) / 2 + below) / n, where equal counts the values within
// kCsRankTolerance of x (an infinity: the equal infinities) and below the values less than x by at least
// the tolerance.
double cs_rank(std::span<const double> values, double x);
// The same rank over values sorted ascending, in O(log n).
double cs_rank_sorted(std::span<const double> sorted, double x);

// A rank kept as a whole number: its numerator 2 * below + equal + 1 (the rank times 2n, from 1 to 2n),
// which fits 32 bits for fewer than 2^31 values. The rank itself is cs_rank_of_numerator(k, n), bit for
// bit the value of cs_rank.
std::uint64_t cs_rank_numerator(std::span<const double> values, double x);
inline double cs_rank_of_numerator(std::uint64_t k, std::size_t n) {
  return static_cast<double>(k) * 0.5 / static_cast<double>(n);
}

// The rank numerator of every element of values sorted ascending, in one sweep: out[k] =
// cs_rank_numerator(sorted, sorted[k]).
void cs_rank_numerators_of_sorted(std::span<const double> sorted, std::span<std::uint32_t> out);

// The median of values sorted ascending (non-empty).
double cs_median_sorted(std::span<const double> sorted);

// Mean and sample standard deviation of a z-score; z(x) = (x - mean) / std, NaN when `valid` is false
// (fewer than two values or std below kCsZscoreMinStd).
struct CsZscoreParams {
  double mean;
  double std;
  bool valid;
  double apply(double x) const;
};
CsZscoreParams cs_zscore_params(std::span<const double> values);

}  // namespace lirn
