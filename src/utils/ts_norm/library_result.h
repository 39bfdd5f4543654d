// How the normalisation methods take technical-analysis results: too short is a fallback, any other
// refusal an internal fault, and an output over a series tail is placed back at its rows.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "kernels/ta/ta_error.h"

namespace lirn {

// Throws InternalFault "unexpected talib error after validation: {debug form}".
[[noreturn]] void unexpected_library_error(const ta::TaError& error);

// The output, or nullopt when the input was too short; other errors are faults.
template <class T>
std::optional<T> unless_too_short(ta::TaResult<T>&& result) {
  if (result) return std::move(*result);
  if (result.error().is_too_short()) return std::nullopt;
  unexpected_library_error(result.error());
}

// A series of `length` NaN with `tail` (an output over rows first .. length - 1) copied in at row
// `first`; a tail of any other length is an internal fault.
std::vector<double> place(std::size_t length, std::size_t first, std::span<const double> tail);

// First row whose value is not NaN, if any.
std::optional<std::size_t> first_valid(std::span<const double> v);

}  // namespace lirn
