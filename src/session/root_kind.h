// RootKind: a compiled factor's class by its root node, which selects how the factor is computed.
#pragma once
#include <cstdint>

#include "expr/node.h"

namespace lirn {

struct CompiledExpr;

struct RootKind {
  enum class Kind : std::uint8_t {
    TimeSeries,  // evaluated whole per instrument
    CsUnary,     // per instrument up to the root's input, then the per-date statistic `code`
    CsScale,     // per instrument up to the root's input, then scaled per date to `target`
  };
  Kind kind = Kind::TimeSeries;
  std::uint8_t code = 0;  // CsUnary: 0 rank, 1 mean, 2 std, 3 skew, 4 kurtosis, 5 median, 6 z-score
  double target = 1.0;    // CsScale: the sum of absolute values per date

  static RootKind time_series() { return {}; }
  static RootKind cs_unary(std::uint8_t code) { return {Kind::CsUnary, code, 1.0}; }
  static RootKind cs_scale(double target) { return {Kind::CsScale, 0, target}; }

  // Reads only the root node.
  static RootKind of_node(const Node& root);
  static RootKind of(const CompiledExpr& expr);

  bool is_time_series() const { return kind == Kind::TimeSeries; }
  bool operator==(const RootKind&) const = default;
};

}  // namespace lirn
