// Cross-section operators over a dense grid of rows (dates) by cells (instruments), rewritten in place.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace lirn {

// Treats grid as consecutive rows of n cells (the last row may be shorter), each row alone, on the
// worker pool. Code 0 ranks a row's valid cells as the per-date step does; codes 1..5 give every valid
// cell the row's statistic; code 6 gives each valid cell its nested-operator z-score (NaN below two
// values or a standard deviation under 1e-14). NaN cells stay. An empty grid is left alone; n = 0 on a
// non-empty grid is the fault "chunk size must be non-zero".
void cross_section_grid(std::span<double> grid, std::size_t n, std::uint8_t code);

// Scales each row's valid cells to the absolute sum t (NaN for them all when the sum is 0).
void cs_scale_grid(std::span<double> grid, std::size_t n, double t);

}  // namespace lirn
