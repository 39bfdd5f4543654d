// The process-wide worker pool: dynamic scheduling over index ranges, the caller takes part.
#pragma once
#include <cstddef>
#include <functional>

namespace lirn {

// Number of threads that run a parallel pass (the caller included): the environment variable
// LIRN_NUM_THREADS when it holds a positive integer, otherwise the hardware concurrency.
std::size_t pool_size();

// Runs body(begin, end) over [0, n) in chunks of at most `grain` indices, claimed dynamically by
// the pool's workers and the calling thread. A call made from inside a running body (on any
// thread) runs inline on that thread. When a body throws, no new chunk starts; the first
// exception is rethrown to the caller once every running chunk has finished.
void parallel_for_ranges(std::size_t n, std::size_t grain,
                         const std::function<void(std::size_t begin, std::size_t end)>& body);

// Runs body(i) for every i in [0, n), `grain` indices per claimed chunk.
template <class F>
void parallel_for(std::size_t n, F&& body, std::size_t grain = 1) {
  parallel_for_ranges(n, grain, [&body](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) body(i);
  });
}

// True while the calling thread runs a body of a parallel pass.
bool in_parallel_pass();

}  // namespace lirn
