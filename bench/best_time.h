// The best-of timer of the C++ bench programs.
#pragma once
#include <algorithm>
#include <chrono>

namespace lirn::bench {

// The best wall time, in seconds, of `repeats` calls of run(); 0 as soon as a call returns false.
template <class Run>
double best_seconds(int repeats, Run&& run) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    if (!run()) return 0.0;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace lirn::bench
