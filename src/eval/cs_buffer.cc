#include "eval/cs_buffer.h"

#include <sys/mman.h>

#include <new>

namespace lirn {

void* cs_pages_allocate(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  madvise(pages, bytes, MADV_HUGEPAGE);  // advice only: ordinary pages work as well
  return pages;
}

void cs_pages_release(void* pages, std::size_t bytes) noexcept {
  if (pages != nullptr) munmap(pages, bytes);
}

}  // namespace lirn
