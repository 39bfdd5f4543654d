// Kernels over several series side by side.
#pragma once
#include <bit>
#include <cstddef>
#include <initializer_list>
#include <span>

namespace lirn::ta {

// Series that a side-by-side kernel runs together. A smoothing whose every step waits on the step before
// (a division's latency each) is bound by that wait, not by the work: this many independent chains run
// in about the time of one.
inline constexpr std::size_t kSeriesLanes = 4;

// One value of every lane, computed on together: each lane's arithmetic is the scalar one, bit for bit.
using LaneVector = double __attribute__((vector_size(kSeriesLanes * sizeof(double))));
using LaneBits = unsigned long long __attribute__((vector_size(kSeriesLanes * sizeof(double))));
static_assert(kSeriesLanes == 4, "lane_values lists the lanes");

// Row i of every lane.
inline LaneVector lane_values(const double* const* lanes, std::size_t i) {
  return LaneVector{lanes[0][i], lanes[1][i], lanes[2][i], lanes[3][i]};
}
// Writes each lane's value to its row i.
inline void store_lanes(double* const* lanes, std::size_t i, LaneVector v) {
  for (std::size_t k = 0; k < kSeriesLanes; ++k) lanes[k][i] = v[k];
}
// std::fabs of every lane: the sign bit cleared.
inline LaneVector lane_fabs(LaneVector v) {
  constexpr LaneBits kMagnitude = {~0ULL >> 1, ~0ULL >> 1, ~0ULL >> 1, ~0ULL >> 1};
  return std::bit_cast<LaneVector>(std::bit_cast<LaneBits>(v) & kMagnitude);
}
// The same value in every lane.
inline LaneVector lane_splat(double v) { return LaneVector{v, v, v, v}; }

// The series of the lanes, and their outputs.
using LaneInputs = std::span<const std::span<const double>>;
using LaneOutputs = std::span<const std::span<double>>;

// Whether there are kSeriesLanes inputs and outputs, every one n rows long.
inline bool lanes_of_length(std::size_t n, LaneOutputs out, std::initializer_list<LaneInputs> inputs) {
  if (out.size() != kSeriesLanes) return false;
  for (const std::span<double> o : out)
    if (o.size() != n) return false;
  for (const LaneInputs in : inputs) {
    if (in.size() != kSeriesLanes) return false;
    for (const std::span<const double> s : in)
      if (s.size() != n) return false;
  }
  return true;
}

}  // namespace lirn::ta
