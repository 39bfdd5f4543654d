// Nested cross-section operators (CSRank .. CSZscore, CSScale) evaluated for one instrument.
#pragma once
#include <cstddef>
#include <cstdint>

#include "data/value.h"

namespace lirn {

struct EvalContext;

// The operators of an instrument evaluated on its own (no workspace, or fewer than two instruments),
// over x read at `rows` positions (missing ones NaN). The rank is 1.0 and the std 0.0 wherever x is
// valid, NaN where it is not; the mean and median are x; skew, kurtosis and z-score are NaN.
Value single_instrument_cs_unary(std::uint8_t code, const Value& x, std::size_t rows);
// The target with the sign of x: (target / |x|) * x, NaN where x is 0 or NaN.
Value single_instrument_cs_scale(double target, const Value& x, std::size_t rows);

// Whether the context's nested cross-sections read their child from the call's tables instead of
// evaluating it in the context: true when the context has a workspace of two or more instruments that
// holds its instrument (the tables evaluate the child once for every instrument of the workspace).
// Then the evaluator does not evaluate a cross-section node's child in the context.
bool cs_child_from_tables(EvalContext& ctx);

}  // namespace lirn
