/*
 * Rejects a batch whose row count exceeds kMaxUtilsRows, so that every row index fits in a
 * uint32_t.
 */
#include "utils/common/row_limit.h"

#include "common/format.h"

namespace lirn {

UtilsStatus check_row_limit(std::size_t rows) {
  if (static_cast<std::uint64_t>(rows) > kMaxUtilsRows) {
    return fail(UtilsError::schema(fmt("batch has {} rows, more than the {} supported", rows, kMaxUtilsRows)));
  }
  return {};
}

}  // namespace lirn
