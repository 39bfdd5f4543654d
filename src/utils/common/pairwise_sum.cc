/*
 * Sums doubles by halving the span recursively down to blocks of at most 128, and sums each block
 * with eight interleaved partial sums to keep the rounding error low.
 */
#include "utils/common/pairwise_sum.h"

#include <cstddef>

namespace lirn {

double pairwise_sum(std::span<const double> s) {
  const std::size_t n = s.size();
  if (n < 8) {
    double total = 0.0;
    for (double v : s) total += v;
    return total;
  }
  if (n <= 128) {
    double p[8];
    for (std::size_t j = 0; j < 8; ++j) p[j] = s[j];
    std::size_t i = 8;
    for (; i + 8 <= n; i += 8) {
      for (std::size_t j = 0; j < 8; ++j) p[j] += s[i + j];
    }
    double total = ((p[0] + p[1]) + (p[2] + p[3])) + ((p[4] + p[5]) + (p[6] + p[7]));
    for (; i < n; ++i) total += s[i];
    return total;
  }
  std::size_t mid = n / 2;
  // The split point is rounded down to a multiple of 8; e.g. n = 200 gives mid 100, then 96.
  mid -= mid % 8;
  return pairwise_sum(s.first(mid)) + pairwise_sum(s.subspan(mid));
}

}  // namespace lirn
