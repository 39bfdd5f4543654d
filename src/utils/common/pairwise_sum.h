// pairwise_sum: the sum of doubles in the blocked pairwise order numpy uses for float64 reductions.
#pragma once
#include <span>

namespace lirn {

// n < 8: left to right from 0.0; 8..128: eight partial sums, combined pairwise, then the tail;
// longer: the halves split at a multiple of 8, summed separately and added.
double pairwise_sum(std::span<const double> s);

}  // namespace lirn
