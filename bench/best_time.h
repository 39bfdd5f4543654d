// The best-of timer of the C++ bench programs.
#pragma once
#include <algorithm>
#include <chrono>

namespace lirn::bench {

// The best wall time, in seconds, of `repeats` calls of run(), each after an untimed call of
// before(); 0 as soon as a call of run returns false.
template <class Run, class Before>
double best_seconds(int repeats, Run&& run, Before&& before) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    before();
    const auto start = std::chrono::steady_clock::now();
    if (!run()) return 0.0;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// The same without anything before the runs.
template <class Run>
double best_seconds(int repeats, Run&& run) {
  return best_seconds(repeats, run, [] {});
}

}  // namespace lirn::bench
