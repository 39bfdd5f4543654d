// Compatibility sequence and position operators: TSSequence, TSArgMax, TSArgMin, TSHighDay, TSLowDay, TSProd, TSDecayLinear, TSSumIf, TSFilter, TSPctChange.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "expr/registration.h"

namespace lirn {

std::span<const OperatorRegistration> compat_sequence_records();

// Turns the 1-based window places of the extreme into rows counted back from the current row:
// L - g, or L - g + 1 with `plus_one`, L being the rows of row i's window (i + 1 for window 0);
// NaN stays NaN. One value per row of the series (`rows`).
std::vector<double> days_since_extreme(std::span<const double> places, std::size_t rows, std::int32_t window,
                                       bool plus_one);

}  // namespace lirn
