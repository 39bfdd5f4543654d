// Operators along one instrument's rows: Ref and Delta, the rolling statistics, Quantile, EMA, Corr and Cov.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "common/error.h"
#include "data/value.h"
#include "eval/number_sink.h"
#include "expr/node.h"

namespace lirn {

// The kernel of a node whose operation runs along the rows of one or two number series: Ref and Delta
// (n rows back, n = 0 the first row), the window statistics Mean .. WMA and Rolling (window 0 =
// expanding, partial first windows), Quantile, EMA (span 0 expanding, below 1 the smoothing factor
// itself, from 1 a span: alpha = 2 / (span + 1)), Corr and Cov. Taken from the node once, it runs over
// spans without reading the node again.
class SeriesKernel {
public:
  // None for a node of any other kind.
  static std::optional<SeriesKernel> of(const Node& node);

  // 2 for Corr and Cov, 1 otherwise.
  std::size_t operands() const { return kind_ == NodeKind::Corr || kind_ == NodeKind::Cov ? 2 : 1; }
  // The node of operand k (below operands()), in evaluation order.
  NodeId operand(std::size_t k) const { return operands_[k]; }

  // One element per row of x into out, exactly as long as x; y (as long as x) is read by Corr and Cov only.
  void run(std::span<const double> x, std::span<const double> y, std::span<double> out) const;

  // The same over operand values (y null for a kernel of one operand): a number array as long as x,
  // taken from `sink`. Operands other than number arrays are read as numbers (scalars repeated over their
  // rows, truth values as 1.0 and 0.0); operands of different lengths (one read from another instrument)
  // are the Eval error "x and y must have same length.".
  Result<Value> value(const Value& x, const Value* y, const NumberSink& sink = {}) const;

private:
  NodeKind kind_ = NodeKind::Ref;
  RollingFunc func_ = RollingFunc::Mean;  // the window statistic of Mean .. WMA and Rolling
  std::int32_t n_ = 0;                    // the shift or the window
  double param_ = 0.0;                    // Quantile's q, EMA's span
  std::array<NodeId, 2> operands_{};
};

}  // namespace lirn
