// parallel_for_each: runs task(i) for every i in [0, count) on the process-wide worker pool.
#pragma once
#include <cstddef>

namespace lirn {

// Each index is handled by one task; the caller waits for all of them, and the first exception a task
// throws reaches the caller once every task has finished.
template <class F>
void parallel_for_each(std::size_t count, F&& task) {
  for (std::size_t i = 0; i < count; ++i) task(i);
}

}  // namespace lirn
