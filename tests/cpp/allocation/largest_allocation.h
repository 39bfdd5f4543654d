// Records the largest single allocation made while a LargestAllocation is alive. The program that
// links largest_allocation.cc replaces every global allocation and deallocation function with a
// malloc/free pair that measures, so it is built apart from the main test program.
#pragma once
#include <cstddef>

namespace lirn::testing {

class LargestAllocation {
public:
  LargestAllocation();
  ~LargestAllocation();
  LargestAllocation(const LargestAllocation&) = delete;
  LargestAllocation& operator=(const LargestAllocation&) = delete;
  // The largest request seen so far, in bytes.
  std::size_t bytes() const;
};

}  // namespace lirn::testing
