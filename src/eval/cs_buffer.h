// CsBuffer: an uninitialised array of a call's cross-section data, backed by huge pages where possible.
#pragma once
#include <cstddef>
#include <type_traits>
#include <utility>

namespace lirn {

// Raw pages for `bytes` bytes, advised to the kernel as huge pages (a table's rows are written and read
// in per-date order, scattered over the whole array, which ordinary pages make a TLB miss per access).
// Null for zero bytes; an allocation failure throws std::bad_alloc.
void* cs_pages_allocate(std::size_t bytes);
void cs_pages_release(void* pages, std::size_t bytes) noexcept;

template <class T>
class CsBuffer {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
  CsBuffer() = default;
  explicit CsBuffer(std::size_t n) : data_(static_cast<T*>(cs_pages_allocate(n * sizeof(T)))), size_(n) {}
  CsBuffer(CsBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  CsBuffer& operator=(CsBuffer&& other) noexcept {
    if (this != &other) {
      reset();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~CsBuffer() { reset(); }

  void reset() noexcept {
    cs_pages_release(data_, size_ * sizeof(T));
    data_ = nullptr;
    size_ = 0;
  }
  T* get() const { return data_; }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) const { return data_[i]; }

private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace lirn
