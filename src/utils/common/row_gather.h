// Reading one instrument's values out of a column and writing per-instrument results back by row.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace lirn {

// Element k is values[positions[k]]; a position outside the column is an internal fault.
std::vector<double> gather_rows(std::span<const double> values, std::span<const std::uint32_t> positions);

// Writes values[k] to out[positions[k]] for k below the shorter length; a position outside out is an
// internal fault.
void scatter_group(std::span<double> out, std::span<const std::uint32_t> positions, std::span<const double> values);

// A column of batch_length zeros with each group's values written to its positions.
std::vector<double> scatter_rows(std::size_t batch_length,
                                 std::span<const std::pair<std::vector<std::uint32_t>, std::vector<double>>> groups);

}  // namespace lirn
