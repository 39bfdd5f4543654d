/*
 * Supplies the defaults of Operator's optional hooks and combines window requirements.
 */
#include "expr/operator.h"

#include <algorithm>

namespace lirn {

WindowRequirement max_requirement(std::span<const WindowRequirement> reqs) {
  // Combined field by field: (3, 0) and (1, 2) give (3, 2).
  if (reqs.empty()) return {};
  WindowRequirement out = reqs.front();
  for (const WindowRequirement& r : reqs.subspan(1)) {
    out.look_back = std::max(out.look_back, r.look_back);
    out.look_ahead = std::max(out.look_ahead, r.look_ahead);
  }
  return out;
}

WindowRequirement Operator::window_requirement(std::span<const WindowRequirement> args) const {
  return max_requirement(args);
}

void Operator::required_fields(std::unordered_set<std::string>&) const {}

bool Operator::has_lanes() const { return false; }

bool Operator::evaluate_lanes(std::span<const Value>, SeriesLanes,
                              std::span<const std::span<double>>) const {
  // Writing nothing and returning false makes the caller evaluate the call instrument by
  // instrument.
  return false;
}

}  // namespace lirn
