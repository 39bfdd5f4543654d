// InternalFault: the exception thrown by explicit consistency checks (never by undefined behaviour).
#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>

namespace lirn {

// An internal fault: a broken invariant that no valid input reaches. Caught where evaluation
// isolates a registered operator, at the end of every pool task, and at every Python entry point.
class InternalFault : public std::runtime_error {
public:
  explicit InternalFault(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] void fault(const std::string& message);

// Checked element access: throws "index out of bounds: the len is {} but the index is {}".
[[noreturn]] void index_fault(std::size_t len, std::size_t index);

template <class C>
inline decltype(auto) checked_at(C& container, std::size_t index) {
  if (index >= container.size()) index_fault(container.size(), index);
  return container[index];
}

}  // namespace lirn
