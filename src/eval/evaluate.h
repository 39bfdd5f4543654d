// Evaluating a compiled expression for one instrument: OutputColumn, evaluate and evaluate_cs_input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "common/error.h"
#include "data/factor_data.h"
#include "data/value.h"
#include "eval/time_series_ops.h"
#include "expr/compiler.h"
#include "expr/operator.h"

namespace lirn {

// One instrument's result: numbers, or truth values that read as 1.0 and 0.0.
class OutputColumn {
public:
  enum class Kind { Float, Bool };

  static OutputColumn floats(std::vector<double> values) { return OutputColumn(std::move(values)); }
  static OutputColumn bools(std::vector<std::uint8_t> values) { return OutputColumn(std::move(values)); }

  Kind kind() const { return data_.index() == 0 ? Kind::Float : Kind::Bool; }
  std::size_t size() const;
  // The elements of a Float or a Bool column; an internal fault for the other kind.
  const std::vector<double>& float_values() const;
  const std::vector<std::uint8_t>& bool_values() const;
  // Element i as a number (truth as 1.0 and 0.0); the index must be below size().
  double at(std::size_t i) const;
  // Writes the first min(size(), dest.size()) elements as numbers into dest; returns how many.
  std::size_t copy_into(std::span<double> dest) const;

private:
  explicit OutputColumn(std::vector<double> v) : data_(std::move(v)) {}
  explicit OutputColumn(std::vector<std::uint8_t> v) : data_(std::move(v)) {}
  std::variant<std::vector<double>, std::vector<std::uint8_t>> data_;
};

// The column of a value: scalars repeated over their rows, arrays copied. At most max_rows elements:
// the surplus of a value longer than its instrument (one read from a longer instrument) is cut off.
OutputColumn value_to_column(const Value& value, std::size_t max_rows = SIZE_MAX);

// Writes the value as numbers into dest, at most dest.size() rows; returns how many were written.
std::size_t write_value(const Value& value, std::span<double> dest);

// The root's column for the instrument (at most one element per row of data); errors pass through.
Result<OutputColumn> evaluate(const CompiledExpr& expr, const FactorData& data, const Panel* workspace,
                              bool single_precision);
// As evaluate, but a root CSRank .. CSZscore or CSScale stops at its input (the caller applies the
// cross-section per date); any other root is evaluated whole.
Result<OutputColumn> evaluate_cs_input(const CompiledExpr& expr, const FactorData& data, const Panel* workspace,
                                       bool single_precision);
// The node whose value evaluate_cs_input returns.
NodeId cs_input_node(const CompiledExpr& expr);

// As evaluate, writing straight into dest (one slot per row of the instrument) without an intermediate
// column; returns the number of rows written (fewer for a shorter value).
Result<std::size_t> evaluate_into(const CompiledExpr& expr, const FactorData& data, const Panel* workspace,
                                  bool single_precision, std::span<double> dest);

// A node whose operation is one series kernel over plain fields (Mean($close, 5), Corr($close,
// $volume, 20)): for an instrument that its columns serve, the kernel runs from the instrument's columns
// straight into the destination, and no value of any node is made.
struct KernelOverFields {
  SeriesKernel kernel;
  FieldColumns columns;  // the kernel's operands in order
};

// A registered operator that runs several instruments side by side (Operator::evaluate_lanes), called
// with plain fields first and constants after them.
struct OperatorLanes {
  const Operator* op;
  FieldColumns columns;           // the leading field arguments, in order
  std::size_t series = 0;         // how many there are
  std::vector<double> constants;  // the arguments after them, in order
};

// One node of a compiled expression to evaluate for instrument after instrument, prepared once: with
// the straight order of its walk (eval/evaluator.h) when there is one, so that its nodes are computed in
// that order without walking the graph again, as a kernel over fields where it is one, and with the
// lanes of its registered operator where they may serve (evaluate_node_lanes). Passed by reference, so
// that a call per instrument takes its few arguments in registers.
struct NodeEvaluation {
  const CompiledExpr* expr;
  NodeId node;
  const Panel* workspace;
  bool single_precision;
  std::vector<NodeId> order;  // empty: walk the graph
  std::optional<KernelOverFields> over_fields = std::nullopt;
  std::optional<OperatorLanes> lanes = std::nullopt;
};
NodeEvaluation prepare_node_evaluation(const CompiledExpr& expr, NodeId node, const Panel* workspace,
                                       bool single_precision);

// As evaluate_into, for the prepared node.
Result<std::size_t> evaluate_node_into(const NodeEvaluation& how, const FactorData& data, std::span<double> dest);

// As evaluate_node_into for ta::kSeriesLanes instruments side by side, each into its dest (as long as its
// rows), when the node has lanes that serve them: then every dest is written whole and true returned.
// False, with nothing written that counts, otherwise.
bool evaluate_node_lanes(const NodeEvaluation& how, std::span<const FactorData* const> data,
                         std::span<const std::span<double>> dest);

}  // namespace lirn
