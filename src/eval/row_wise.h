// Whether a node's value at a row depends on nothing but that row's fields.
#pragma once
#include <span>

#include "expr/node.h"

namespace lirn {

// True when node id and every node it reads are constants, field references and element-wise
// operations (arithmetic, comparisons, logic, If, the unary functions): its value at every row is a
// function of that row's fields alone, so any run of an instrument's rows, or of several instruments'
// rows, gives the same values at those rows as the instrument's whole series.
bool reads_own_row_only(std::span<const Node> nodes, NodeId id);

}  // namespace lirn
