/*
 * Looks up an instrument's value column by its text, first in its own values and then in its
 * fallback values, and hands it out as a span cut to the instrument's date count, failing when the
 * column is missing or shorter than that count.
 */
#include "analytics/compute_result.h"

#include "common/format.h"

namespace lirn {
namespace {

// Builds a std::string from the view for the lookup, and returns null when the text is absent.
template <class Map>
auto* find_in(Map& map, std::string_view text) {
  const auto it = map.find(std::string(text));
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

const std::vector<double>* SymbolValues::find(std::string_view text) const {
  if (const auto* column = find_in(values, text)) return column;
  return find_in(fallback_values, text);
}

std::vector<double>* SymbolValues::find(std::string_view text) {
  if (auto* column = find_in(values, text)) return column;
  return find_in(fallback_values, text);
}

Result<std::span<const double>> value_column(const SymbolValues& record, std::string_view text) {
  const std::vector<double>* column = record.find(text);
  if (column == nullptr) return fail(FactorError::field_not_found(std::string(text)));
  // A column longer than the dates is accepted and cut to its first dates.size() values; only a
  // shorter one fails.
  if (column->size() < record.dates.size()) {
    return fail(FactorError::eval(fmt("values of '{}' for instrument '{}': {} values for {} rows", text,
                                      record.symbol, column->size(), record.dates.size())));
  }
  return std::span<const double>(column->data(), record.dates.size());
}

}  // namespace lirn
