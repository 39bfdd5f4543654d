// The interface of registered operators: Operator, the context it is evaluated with, and its factory.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>

#include "common/error.h"
#include "data/factor_data.h"
#include "data/value.h"
#include "expr/node.h"

namespace lirn {

// Rows of history and of future that a value at one row depends on.
struct WindowRequirement {
  std::int32_t look_back = 0;
  std::int32_t look_ahead = 0;
  bool operator==(const WindowRequirement&) const = default;
};

// What an operator sees of the evaluation besides its arguments; lives only for one call.
struct OperatorContext {
  const FactorData& data;     // the current instrument
  const Panel* workspace;     // all instruments, or null when an instrument is evaluated on its own
  bool single_precision;
};

// The series arguments of a call evaluated for several instruments side by side: argument k's column
// for each instrument (a lane).
using SeriesLanes = std::span<const std::span<const std::span<const double>>>;

// A registered operator. Immutable once its factory returns it; `evaluate` runs on many threads at once.
class Operator {
public:
  virtual ~Operator() = default;

  // The argument values come in the order of the call's expression arguments.
  virtual Result<Value> evaluate(const OperatorContext& ctx, std::span<const Value> args) const = 0;

  // One requirement per expression argument in; the requirement of the result out. The default is the
  // element-wise maximum, (0, 0) for no arguments.
  virtual WindowRequirement window_requirement(std::span<const WindowRequirement> args) const;

  // Adds the names of fields the operator reads by itself. The default adds nothing.
  virtual void required_fields(std::unordered_set<std::string>& fields) const;

  // Whether evaluate_lanes may serve a call. The default: no.
  virtual bool has_lanes() const;
  // The call evaluated for several instruments side by side, for a call whose leading arguments are
  // plain columns: series[k] holds argument k's column for each instrument (a lane), all of one length;
  // args holds every argument by position, the series' positions empty. Writes each lane's values, to
  // the last bit what evaluate gives its instrument, into out and returns true; returns false, with
  // nothing written that counts, where it does not serve the call, which is then evaluated instrument by
  // instrument. The default serves none.
  virtual bool evaluate_lanes(std::span<const Value> args, SeriesLanes series,
                              std::span<const std::span<double>> out) const;
};

// Builds an operator from a call; the call is only lent.
using OperatorFactory = Result<std::unique_ptr<Operator>> (*)(const OperatorCall& call);

// The element-wise maximum of the requirements, (0, 0) for none.
WindowRequirement max_requirement(std::span<const WindowRequirement> reqs);

}  // namespace lirn
