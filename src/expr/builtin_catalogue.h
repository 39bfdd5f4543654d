// The catalogue rows of the built-in operators, listed by the registry after the registered ones.
#pragma once
#include <span>
#include <string_view>

namespace lirn {

// One catalogue row of static texts.
struct CatalogueRow {
  std::string_view name;
  std::string_view type;
  std::string_view category;
  std::string_view desc;
};

// The 63 built-in rows, in catalogue order (Add, Sub, ..., ChangeInstrument, Mask). Information only:
// the resolver matches built-in calls by its own names and never reads this table.
std::span<const CatalogueRow> builtin_catalogue();

}  // namespace lirn
