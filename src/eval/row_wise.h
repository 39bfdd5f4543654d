// Nodes whose value at a row depends on nothing but that row's fields, and their evaluation over runs
// of rows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "expr/node.h"

namespace lirn {

// True when node id and every node it reads are constants, field references and element-wise
// operations (arithmetic, comparisons, logic, If, the unary functions): its value at every row is a
// function of that row's fields alone, so any run of an instrument's rows, or of several instruments'
// rows, gives the same values at those rows as the instrument's whole series.
bool reads_own_row_only(std::span<const Node> nodes, NodeId id);

// Such a node compiled into steps over blocks of rows, each step one element-wise operation writing a
// block of a few hundred values that its readers take from the first cache level: the values are those
// the node evaluator gives, to the last bit (a truth value as 1.0 or 0.0), without a Value per node.
class RowProgram {
public:
  // The program of node id, in the given precision; none unless reads_own_row_only(nodes, id).
  static std::optional<RowProgram> compile(std::span<const Node> nodes, NodeId id, bool single_precision);

  // The fields the program reads, normalised (normalize_field_name), each once (without regard to case),
  // in the order they are first read.
  const std::vector<std::string>& fields() const { return fields_; }

  // The position in fields() of the field whose values the node is, unchanged; none for any other node.
  std::optional<std::size_t> field_as_is() const;

  // out[i] = the node's value at row i, for i < out.size(), of the rows whose value of fields()[k] is
  // inputs[k][i]. scratch belongs to the caller (one per thread); it is resized as needed.
  void run(std::span<const double* const> inputs, std::span<double> out, std::vector<double>& scratch) const;

private:
  enum class Code : std::uint8_t { Fill, Copy, Round, Unary, Not, Binary, Compare, Logical, If };
  // One operation over a block. Operands and result are slots: the fields first, then the work slots
  // (values of nodes, numbers spread over a block), then the output.
  struct Step {
    Code code;
    std::uint8_t op;     // the BinaryOp, CompareOp, LogicalOp or unary NodeKind
    std::uint8_t shape;  // of a binary-like step: two blocks, a block and `number`, or `number` and a block
    std::uint32_t out, a, b, c;
    double number;
  };

  void run_block(double* const* slot, std::size_t n) const;

  std::vector<std::string> fields_;
  std::vector<Step> steps_;
  std::vector<std::pair<std::uint32_t, double>> spread_;  // work slots that hold one number in every row
  std::uint32_t work_slots_ = 0;
  bool single_precision_ = false;
};

}  // namespace lirn
