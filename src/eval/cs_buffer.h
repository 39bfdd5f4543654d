// CsBuffer: an uninitialised array of a call's cross-section data, from the pool of large buffers.
#pragma once
#include <cstddef>
#include <memory>
#include <utility>

#include "arrow/buffer_pool.h"

namespace lirn {

// Advises the kernel to back the pages of [data, data + bytes) with huge pages: a table's rows are
// written and read in per-date order, scattered over the whole array.
void advise_huge_pages(void* data, std::size_t bytes);

template <class T>
class CsBuffer {
public:
  CsBuffer() = default;
  explicit CsBuffer(std::size_t n) : data_(n > 0 ? take_array<T>(n) : nullptr) {
    if (data_) advise_huge_pages(data_.get(), n * sizeof(T));
  }

  void reset() { data_.reset(); }
  T* get() const { return data_.get(); }
  T& operator[](std::size_t i) const { return data_[i]; }

private:
  std::shared_ptr<T[]> data_;
};

}  // namespace lirn
