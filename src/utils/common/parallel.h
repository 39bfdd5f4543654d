// parallel_for_each: runs task(i) for every i in [0, count) on the process-wide worker pool.
#pragma once
#include <algorithm>
#include <cstddef>

#include "common/thread_pool.h"

namespace lirn {

// Each index is handled by one task; chunks of indices are claimed dynamically (about eight per thread,
// so uneven dates or instruments balance out). The caller waits for all of them; the first exception a
// task throws reaches the caller once every running task has finished.
template <class F>
void parallel_for_each(std::size_t count, F&& task) {
  const std::size_t grain = std::max<std::size_t>(1, count / (8 * pool_size()));
  parallel_for(count, task, grain);
}

}  // namespace lirn
