// The cross-section pass: a root cross-section operator applied per date over the instruments of that date.
#pragma once
#include <span>

#include "session/date_groups.h"
#include "session/root_kind.h"

namespace lirn {

// Rewrites one date's valid values (row order) by the per-date rule of a cross-section root.
void apply_root_rule(const RootKind& kind, std::span<double> values);

// For every date group, on the worker pool: the group's non-NaN values of column (indexed by global
// row) are replaced by the rule of `kind` (CsUnary or CsScale); NaN rows and empty dates stay.
void apply_cross_section(const DateGroups& groups, std::span<double> column, const RootKind& kind);

}  // namespace lirn
