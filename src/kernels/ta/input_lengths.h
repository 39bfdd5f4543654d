// The length check shared by indicators over several series: every later series must match the first.
#pragma once
#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <optional>

#include "kernels/ta/ta_error.h"

namespace lirn::ta {

// "input length mismatch" with the first length and the smallest of all lengths (so a later series
// longer than the first shows two equal numbers), or nothing when all are equal.
inline std::optional<TaError> length_mismatch(std::size_t first, std::initializer_list<std::size_t> others) {
  for (std::size_t len : others) {
    if (len != first) return TaError::length_mismatch(first, std::min(first, std::min(others)));
  }
  return std::nullopt;
}

}  // namespace lirn::ta
