// The statement and expression parser: tokens to nodes, with variables, precedence and calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "expr/node.h"
#include "expr/registry.h"
#include "expr/resolver.h"
#include "expr/tokenizer.h"

namespace lirn {

// Parentheses, call argument lists, prefix operators and exponents nest at most this deep.
inline constexpr std::size_t kMaxNesting = 1000;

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
  // A construct that the expression being read has opened and not closed yet. The reader keeps these
  // on its own stack rather than in native frames, so the depth of an expression costs heap, not stack.
  struct Open {
    enum class Kind : std::uint8_t {
      Group,    // '(' ... ')'
      Call,     // name '(' args ')': `token` is the name's token, `first_arg` its first entry in args_
      Prefix,   // '-' or '~' before a unary: `op` is the NodeKind it makes
      Power,    // base '**' exponent: the base is on the operand stack
      Infix,    // a left-associative infix operator: `op` is an InfixOp; its left operand is on the stack
      Compare,  // a comparison: `op` is the CompareOp, `left` its left operand; `chained` when it
                // continues a chain, whose result so far is on the operand stack
    };
    Kind kind;
    std::uint8_t op = 0;
    bool chained = false;
    NodeId left = 0;
    std::size_t token = 0;
    std::size_t first_arg = 0;
  };

  // An expression (the comparison level) at the cursor, read with explicit stacks.
  Result<NodeId> parse_expression();
  // Reads the prefixes and the first token(s) of the operand at the cursor. True when a primary is
  // complete on the operand stack; false when a group or argument list opened and an expression
  // starts at the cursor.
  Result<bool> read_operand();
  // A reserved word, a call or a variable at the cursor, as read_operand.
  Result<bool> read_identifier();
  // Moves through the argument list of the innermost call: at its start (`first`) or after a complete
  // argument. String-literal arguments are taken at once. True when the list ended and the call is
  // complete on the operand stack; false when an expression argument starts at the cursor.
  Result<bool> next_argument(bool first);
  // Resolves the innermost call with the arguments read for it.
  Status finish_call();
  // Appends every pending prefix and power that the primary on top of the operand stack completes.
  void close_unary();
  // Appends the pending infix operators that bind at `level` or tighter.
  void close_infix(std::uint8_t level);
  // Appends the pending comparison (and the And of a chain); returns its right operand.
  NodeId close_compare();
  // Opens a nesting construct at the current token; fails beyond kMaxNesting.
  Status open(Open entry);
  NodeId pop_operand();

  FactorError error_here(std::string message) const { return FactorError::parse(current().pos, std::move(message)); }
  FactorError expected_rparen() const;

  std::vector<Token> tokens_;
  std::size_t cursor_ = 0;
  NodeGraph nodes_;
  std::unordered_map<std::string, NodeId> variables_;
  const OperatorRegistry* registry_;
  // The reader's stacks, kept between statements so that their memory is reused.
  std::vector<Open> open_;
  std::vector<NodeId> operands_;
  std::vector<RawArg> args_;
  std::size_t depth_ = 0;  // nesting levels open: groups, calls, prefixes and powers
};

// The nearest double to a number literal (overflow gives infinity), or nullopt when the text is no number.
std::optional<double> parse_number(std::string_view text);

}  // namespace lirn
