// The largest batch the utils functions take: row positions are 32-bit.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/common/utils_error.h"

namespace lirn {

inline constexpr std::uint64_t kMaxUtilsRows = 0xFFFFFFFFull;

// Schema error for a batch of 2^32 rows or more.
UtilsStatus check_row_limit(std::size_t rows);

}  // namespace lirn
