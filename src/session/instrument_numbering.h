// Numbering the instruments of one piece of a table by their names, in order of first appearance.
#pragma once
#include <cstdint>

#include "arrow/array_view.h"
#include "session/panel_extraction.h"

namespace lirn {

// Fills the piece's names, in order of first appearance, and their row counts, and writes each row's
// number (its name's position among them) to local[0 .. rows of the piece). symbols: the Utf8 or
// LargeUtf8 column of the piece's batch, without nulls.
void number_piece(const ArrayView& symbols, PanelPlan::Piece& piece, std::uint32_t* local);

}  // namespace lirn
