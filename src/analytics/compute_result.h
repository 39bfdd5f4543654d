// ComputeResult: the evaluated factor and label values of every instrument of one analysis.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/dates.h"
#include "common/error.h"

namespace lirn {

using ValueColumns = std::unordered_map<std::string, std::vector<double>>;

// One instrument's record: its date-times in row order and one value column per expression text.
struct SymbolValues {
  std::string symbol;
  std::vector<DateTime> dates;
  ValueColumns fallback_values;
  ValueColumns values;

  // The column stored under text: `values` first, then `fallback_values`; null when neither holds it.
  const std::vector<double>* find(std::string_view text) const;
  std::vector<double>* find(std::string_view text);
};

// The records of one analysis, in ascending byte order of their symbols, and the two expression texts.
struct ComputeResult {
  std::vector<SymbolValues> records;
  std::string factor;
  std::string label;
};

// The record's column under text, one value per date (longer columns are cut). FieldNotFound with the
// text when the record holds none; an Eval error when the column is shorter than the record's dates.
Result<std::span<const double>> value_column(const SymbolValues& record, std::string_view text);

}  // namespace lirn
