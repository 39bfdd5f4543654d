// The EV operators: event signals of one instrument, most of them thinned by an overlap limit.
#pragma once
#include <cstdint>
#include <string_view>

#include "common/error.h"
#include "data/value.h"

namespace lirn {

// Reads a max_overlap argument: the value at index 0 (its read error unaltered); NaN or infinite is
// Argument(label, "{label} must be a finite integer, got {value}"); otherwise truncated toward zero
// and saturated to the signed 64-bit range. `label` is "<Operator>.max_overlap".
Result<std::int64_t> parse_overlap(const Value& value, std::string_view label);

}  // namespace lirn
