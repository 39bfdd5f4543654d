// The statement and expression parser: tokens to nodes, with variables, precedence and calls.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "expr/node.h"
#include "expr/registry.h"
#include "expr/tokenizer.h"

namespace lirn {

// Parentheses, call argument lists, prefix operators and exponents nest at most this deep.
inline constexpr std::size_t kMaxNesting = 1000;

// Left-associative infix levels, from the loosest binding to the tightest.
enum class BinaryLevel { Or, And, Additive, Multiplicative };

class Parser {
public:
  // `tokens` ends with one End token; `registry` may be null (no registered operators).
  Parser(std::vector<Token> tokens, const OperatorRegistry* registry);

  // Parses one statement (`name = expr` or `expr`) at the cursor and returns its expression's node;
  // the cursor is left on the first token after it. Bindings persist for later statements.
  Result<NodeId> parse_statement();

  const Token& current() const { return tokens_[cursor_]; }
  // Moves to the next token; stays on End.
  void advance();

  const NodeGraph& nodes() const { return nodes_; }
  NodeGraph take_nodes() { return std::move(nodes_); }

private:
  Result<NodeId> parse_comparison();
  // The left-associative levels between comparison and unary, loosest first.
  Result<NodeId> parse_binary(BinaryLevel level);
  Result<NodeId> parse_unary();
  Result<NodeId> parse_power();
  Result<NodeId> parse_primary();
  Result<NodeId> parse_identifier();
  Result<NodeId> parse_call(const Token& name);

  // Enters one nesting level at the current token; fails beyond kMaxNesting.
  Status enter();
  void leave() { --depth_; }

  FactorError error_here(std::string message) const { return FactorError::parse(current().pos, std::move(message)); }
  FactorError expected_rparen() const;

  std::vector<Token> tokens_;
  std::size_t cursor_ = 0;
  NodeGraph nodes_;
  std::unordered_map<std::string, NodeId> variables_;
  const OperatorRegistry* registry_;
  std::size_t depth_ = 0;
};

// The nearest double to a number literal (overflow gives infinity), or nullopt when the text is no number.
std::optional<double> parse_number(std::string_view text);

}  // namespace lirn
