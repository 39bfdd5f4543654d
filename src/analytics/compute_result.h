// ComputeResult: the evaluated factor and label of one analysis, one value per global row of its session.
#pragma once
#include <span>
#include <string>
#include <vector>

#include "session/compute_driver.h"
#include "session/session_layout.h"

namespace lirn {

// Global rows are numbered instrument after instrument in ascending byte order of the names (the
// records), each instrument's rows in input order.
struct ComputeResult {
  EvaluatedFactors evaluated;   // owns the session and the columns
  std::span<const double> factor;  // cross-section roots applied
  std::span<const double> label;   // the factor's own column when both texts are equal
  // For an expression that failed for every instrument, the warning under its text: the factor's
  // first, one only when both texts are equal.
  std::vector<std::string> warnings;

  const SessionLayout& layout() const { return evaluated.session->layout; }
};

}  // namespace lirn
