// Gathering the pieces of a planned table: their rows read a window at a time, each window listed by
// instrument, and every column written to its block one run per instrument.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/dates.h"
#include "session/panel_extraction.h"

namespace lirn {

// Where the pieces of one table go, and what they carry: shared by every piece of one gather.
struct GatherTargets {
  std::span<const std::uint64_t> first_place;  // by instrument number: its first slot in the blocks
  DateTime* dates;                             // the date-times block
  std::int64_t nanos_per_unit;                 // of the dt column
  std::int32_t* symbol_keys;                   // the symbol keys block ...
  std::span<const std::int32_t> key_of;        // ... and by instrument number: its key there
  std::span<const std::size_t> field_columns;  // the table's columns gathered as they are, nulls as NaN ...
  std::span<double* const> field_blocks;       // ... and their blocks
  const RowColumns* row_columns;               // the columns computed from each row's fields, or null
  std::span<const std::size_t> row_sources;    // the table's columns that they read
  std::span<const std::vector<std::size_t>> program_inputs;  // by row column: its inputs among row_sources
};

// Writes every row of the table's pieces (the dates, its instrument's key, the gathered fields and the
// row columns) at its instrument's places, on the worker pool: each thread takes the pieces of its chain
// in order, then pieces left at the back of the others' chains, then the back half of the windows left
// in the piece with the most. Where a thread goes on with the next piece of a chain, the lines its
// instruments leave open carry over instead of being written in parts.
void gather_pieces(const PanelPlan& plan, const GatherTargets& targets);

}  // namespace lirn
