/*
 * Throws InternalFault, either with a given message or with the formatted out-of-bounds message
 * used by checked_at.
 */
#include "common/fault.h"

#include "common/format.h"

namespace lirn {

void fault(const std::string& message) { throw InternalFault(message); }

void index_fault(std::size_t len, std::size_t index) {
  throw InternalFault(fmt("index out of bounds: the len is {} but the index is {}", len, index));
}

}  // namespace lirn
