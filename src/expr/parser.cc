/*
 * Turns a token vector into nodes of a NodeGraph, one statement per call: `name = expr` binds a
 * name to the id of its expression's node, which later statements reuse instead of re-reading.
 * Expressions are read without native recursion: parse_expression alternates between reading an
 * operand (read_operand, read_identifier, next_argument) and closing what that operand completes
 * (close_unary, close_infix, close_compare, finish_call). Pending constructs wait on open_,
 * finished node ids on operands_, and call arguments, strings or expressions, on args_. Each call
 * goes to resolve_call with only the slice of args_ it owns, and depth_ caps groups, calls,
 * prefixes and powers together.
 */
#include "expr/parser.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

#include "common/fault.h"
#include "common/format.h"

namespace lirn {

namespace {

// Folds only ASCII A-Z in `a`, so `lower` must already be lower-case; "NaN" matches "nan", while
// bytes outside A-Z must match exactly.
bool equals_ascii_ci(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The node of a reserved word (nan, inf, infinity, true, false in any ASCII letter case), if it is one.
std::optional<Node> reserved_word(std::string_view text) {
  // read_identifier checks these before calls and variables, so `NaN = 1` binds a name that
  // reading `nan` never reaches.
  if (equals_ascii_ci(text, "nan")) return Node::constant(std::numeric_limits<double>::quiet_NaN());
  if (equals_ascii_ci(text, "inf") || equals_ascii_ci(text, "infinity")) {
    return Node::constant(std::numeric_limits<double>::infinity());
  }
  if (equals_ascii_ci(text, "true")) return Node::bool_constant(true);
  if (equals_ascii_ci(text, "false")) return Node::bool_constant(false);
  return std::nullopt;
}

// A nullopt here, after infix_op also gave none, makes parse_expression treat the token as the end
// of the innermost expression.
std::optional<CompareOp> compare_op(TokenKind kind) {
  switch (kind) {
    case TokenKind::Greater: return CompareOp::Gt;
    case TokenKind::GreaterEq: return CompareOp::Ge;
    case TokenKind::Less: return CompareOp::Lt;
    case TokenKind::LessEq: return CompareOp::Le;
    case TokenKind::EqEq: return CompareOp::Eq;
    case TokenKind::NotEq: return CompareOp::Ne;
    default: return std::nullopt;
  }
}

// The left-associative infix operators. Their binding levels, loosest first: | then & then + - then * /.
// Comparison binds looser than all of them.
enum class InfixOp : std::uint8_t { Or, And, Add, Sub, Mul, Div };

// A nullopt lets parse_expression go on to test the comparison operators.
std::optional<InfixOp> infix_op(TokenKind kind) {
  switch (kind) {
    case TokenKind::Pipe: return InfixOp::Or;
    case TokenKind::Ampersand: return InfixOp::And;
    case TokenKind::Plus: return InfixOp::Add;
    case TokenKind::Minus: return InfixOp::Sub;
    case TokenKind::Star: return InfixOp::Mul;
    case TokenKind::Slash: return InfixOp::Div;
    default: return std::nullopt;
  }
}

// Higher binds tighter; close_infix(level) closes every pending operator at `level` or above, so
// equal levels associate left: in `a - b - c` the second '-' closes a - b first.
std::uint8_t infix_level(InfixOp op) {
  switch (op) {
    case InfixOp::Or: return 0;
    case InfixOp::And: return 1;
    case InfixOp::Add:
    case InfixOp::Sub: return 2;
    default: return 3;
  }
}

// | and & make logical nodes; the other four make arithmetic binary nodes.
Node infix_node(InfixOp op, NodeId left, NodeId right) {
  switch (op) {
    case InfixOp::Or: return Node::logical(LogicalOp::Or, left, right);
    case InfixOp::And: return Node::logical(LogicalOp::And, left, right);
    case InfixOp::Add: return Node::binary(BinaryOp::Add, left, right);
    case InfixOp::Sub: return Node::binary(BinaryOp::Sub, left, right);
    case InfixOp::Mul: return Node::binary(BinaryOp::Mul, left, right);
    default: return Node::binary(BinaryOp::Div, left, right);
  }
}

}  // namespace

std::optional<double> parse_number(std::string_view text) {
  // strtod in the C locale: correctly rounded, infinity on overflow, whatever the process locale is.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // strtod_l needs a NUL-terminated string, which a string_view does not promise.
  const std::string s(text);
  // Without this check an empty text would parse as 0: strtod_l consumes nothing, and end would
  // equal c_str() + 0.
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = strtod_l(s.c_str(), &end, c_locale);
  // Accepted only when every byte is consumed: "1.5x" stops at 'x' and gives nullopt.
  if (end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

// Appends an End token when the vector is empty or ends in another kind, so current() and
// advance() always have a token to stand on.
Parser::Parser(std::vector<Token> tokens, const OperatorRegistry* registry)
    : tokens_(std::move(tokens)), registry_(registry) {
  if (tokens_.empty() || tokens_.back().kind != TokenKind::End) tokens_.push_back(Token{{}, 0, TokenKind::End});
}

// Stopping on the last token keeps cursor_ in range; reading past the end keeps seeing End.
void Parser::advance() {
  if (cursor_ + 1 < tokens_.size()) ++cursor_;
}

FactorError Parser::expected_rparen() const {
  return error_here(fmt("expected {}, found {}", token_kind_name(TokenKind::RParen), token_kind_name(current().kind)));
}

Result<NodeId> Parser::parse_statement() {
  if (current().kind == TokenKind::Identifier && cursor_ + 1 < tokens_.size() &&
      tokens_[cursor_ + 1].kind == TokenKind::Eq) {
    std::string name = current().text;
    advance();
    advance();
    // The value is read before the name is bound, so `x = x + 1` reads the earlier x, and a failed
    // value leaves the bindings as they were.
    auto value = parse_expression();
    if (!value) return value;
    // A later binding of the same name replaces this one; nodes already built from it keep the old
    // id.
    variables_.insert_or_assign(std::move(name), *value);
    return value;
  }
  return parse_expression();
}

// The reader works like a recursive-descent parser of the precedence levels (comparison, |, &, + -,
// * /, prefix - ~ +, **, primary) whose pending work lives on open_ and operands_ instead of native
// frames. Nodes are appended in the order a recursive reading appends them: operands first, each
// operator as soon as its right operand is complete and the next token does not bind tighter.
Result<NodeId> Parser::parse_expression() {
  // Clearing here is what recovers from a failed statement, since its early return can leave
  // entries on every stack.
  open_.clear();
  operands_.clear();
  args_.clear();
  depth_ = 0;
  while (true) {
    // An operand starts at the cursor.
    auto primary = read_operand();
    if (!primary) return fail(std::move(primary.error()));
    if (!*primary) continue;  // a group or an argument list opened; its first expression starts here
    // A primary is complete. Closing tokens may complete the primaries around it in turn.
    while (true) {
      // '**' opens before close_unary runs, so pending prefixes wait for the power: `-a ** b` is
      // -(a ** b), and `a ** b ** c` stacks two Power entries that close as a ** (b ** c).
      if (current().kind == TokenKind::Power) {
        if (auto ok = open(Open{Open::Kind::Power}); !ok) return fail(std::move(ok.error()));
        advance();
        break;  // the exponent, a unary, starts here
      }
      // From here the primary with its prefixes and powers is one operand for the infix and
      // comparison levels.
      close_unary();
      const TokenKind kind = current().kind;
      if (const auto op = infix_op(kind)) {
        // For `a + b * c`, '*' (level 3) leaves '+' (level 2) open; at the end b * c closes first,
        // then a + (b * c).
        close_infix(infix_level(*op));
        // Infix entries bypass open(), so they do not count toward depth_.
        open_.push_back(Open{Open::Kind::Infix, static_cast<std::uint8_t>(*op)});
        advance();
        break;
      }
      if (const auto op = compare_op(kind)) {
        // A comparison ends every pending infix operator, so `a + b < c` compares a + b with c.
        close_infix(0);
        Open cmp{Open::Kind::Compare, static_cast<std::uint8_t>(*op)};
        // In `a < b < c` the second '<' closes a < b, takes b's node as its own left operand and
        // marks itself chained, so the end yields (a < b) & (b < c) with b appended once.
        if (!open_.empty() && open_.back().kind == Open::Kind::Compare) {
          cmp.left = close_compare();  // a chain compares with the previous right operand
          cmp.chained = true;
        } else {
          // The left operand also stays on the stack as the so-far value that close_compare pops
          // and drops for an unchained comparison.
          cmp.left = operands_.back();
        }
        open_.push_back(cmp);
        advance();
        break;
      }
      // The innermost open expression ends here.
      close_infix(0);
      // At most one Compare is pending per group or argument, because a new comparison closes the
      // previous one.
      if (!open_.empty() && open_.back().kind == Open::Kind::Compare) close_compare();
      if (open_.empty()) {
        const NodeId result = pop_operand();
        // A leftover means the stacks fell out of step, so fault() is called instead of returning
        // a user error.
        if (!operands_.empty()) fault("expression reader left operands behind");
        return result;
      }
      // After the closing steps above, the innermost entry can only be a Group or a Call:
      // prefixes, powers, infixes and comparisons have all been closed.
      if (open_.back().kind == Open::Kind::Group) {
        if (kind != TokenKind::RParen) return fail(expected_rparen());
        advance();
        open_.pop_back();
        --depth_;
        continue;  // the group is a complete primary
      }
      // A complete expression argument of the innermost call; next_argument then takes any string
      // arguments that follow.
      args_.push_back(RawArg::expression(pop_operand()));
      auto call_done = next_argument(false);
      if (!call_done) return fail(std::move(call_done.error()));
      if (!*call_done) break;  // the next argument's expression starts here
    }
  }
}

Result<bool> Parser::read_operand() {
  // Prefixes: a unary plus makes no node; minus and tilde apply to the whole unary after them.
  while (true) {
    const TokenKind kind = current().kind;
    // A plus is only skipped, so `+x` appends the same nodes as `x` and adds no depth.
    if (kind == TokenKind::Plus) {
      advance();
    } else if (kind == TokenKind::Minus || kind == TokenKind::Tilde) {
      const NodeKind made = kind == TokenKind::Minus ? NodeKind::Negate : NodeKind::Not;
      // Each minus or tilde opens its own entry, so `--x` is Negate(Negate(x)) and counts two
      // levels.
      if (auto ok = open(Open{Open::Kind::Prefix, static_cast<std::uint8_t>(made)}); !ok) return fail(std::move(ok.error()));
      advance();
    } else {
      break;
    }
  }
  const Token& tok = current();
  switch (tok.kind) {
    case TokenKind::Number: {
      const auto v = parse_number(tok.text);
      if (!v) return fail(error_here(fmt("invalid number: {}", tok.text)));
      advance();
      operands_.push_back(nodes_.append(Node::constant(*v)));
      return true;
    }
    case TokenKind::Field: {
      std::string name = tok.text;
      advance();
      operands_.push_back(nodes_.append(Node::field_ref(std::move(name))));
      return true;
    }
    // Strings that form a whole argument are taken by next_argument before read_operand runs, so
    // any string reaching here is misplaced.
    case TokenKind::Str:
      return fail(error_here("string literal is only valid as an operator argument"));
    case TokenKind::LParen: {
      if (auto ok = open(Open{Open::Kind::Group}); !ok) return fail(std::move(ok.error()));
      advance();
      // False tells parse_expression to read the group's inner expression from the next token.
      return false;
    }
    case TokenKind::Identifier:
      return read_identifier();
    default:
      return fail(error_here(fmt("unexpected token: {}", token_kind_name(tok.kind))));
  }
}

Result<bool> Parser::read_identifier() {
  const std::size_t name = cursor_;
  advance();
  const std::string& text = tokens_[name].text;
  if (auto word = reserved_word(text)) {
    operands_.push_back(nodes_.append(std::move(*word)));
    return true;
  }
  if (current().kind == TokenKind::LParen) {
    Open call{Open::Kind::Call};
    call.token = name;
    // Arguments of enclosing calls sit below first_arg in args_; finish_call resolves only the
    // slice from here to the top.
    call.first_arg = args_.size();
    if (auto ok = open(call); !ok) return fail(std::move(ok.error()));
    advance();
    return next_argument(true);
  }
  // A variable yields the id of its bound node, so every use shares one subtree instead of
  // appending a copy.
  if (auto it = variables_.find(text); it != variables_.end()) {
    operands_.push_back(it->second);
    return true;
  }
  // The error points at the name's token, not at the cursor, which has already moved past it.
  return fail(FactorError::parse(
      tokens_[name].pos, fmt("undefined variable or unknown operator '{}'; use $name for field references", text)));
}

Result<bool> Parser::next_argument(bool first) {
  // `f()` resolves at once with an empty argument slice.
  if (first && current().kind == TokenKind::RParen) {  // an empty argument list
    advance();
    if (auto ok = finish_call(); !ok) return fail(std::move(ok.error()));
    return true;
  }
  while (true) {
    if (!first) {
      if (current().kind == TokenKind::RParen) {
        advance();
        if (auto ok = finish_call(); !ok) return fail(std::move(ok.error()));
        return true;
      }
      // Only ')' or ',' may follow an argument; a trailing comma as in `f(a,)` fails later, in
      // read_operand, on the ')'.
      if (current().kind != TokenKind::Comma) return fail(expected_rparen());
      advance();
    }
    first = false;
    // A string literal is an argument only when it makes up the whole argument.
    if (current().kind != TokenKind::Str) return false;
    // A string followed by anything but ',' or ')' fails on the next pass, so `f('a' + 1)` is
    // rejected.
    args_.push_back(RawArg::string(current().text));
    advance();
  }
}

Status Parser::finish_call() {
  const Open call = open_.back();
  if (call.kind != Open::Kind::Call) fault("expression reader closed a call that is not open");
  open_.pop_back();
  --depth_;
  const Token& name = tokens_[call.token];
  // `f(g('a'), 'b')` resolves g over ['a'] and truncates args_ back before g's node and 'b' are
  // added for f.
  const std::span<const RawArg> args(args_.data() + call.first_arg, args_.size() - call.first_arg);
  auto node = resolve_call(nodes_, registry_, name.text, args, name.pos);
  // On failure args_ keeps the slice; parse_expression returns the error, and the next statement
  // clears the stacks.
  if (!node) return fail(std::move(node.error()));
  // Truncating hands args_ back to the enclosing call, whose arguments end at first_arg.
  args_.resize(call.first_arg);
  operands_.push_back(*node);
  return {};
}

void Parser::close_unary() {
  while (!open_.empty()) {
    const Open& top = open_.back();
    if (top.kind == Open::Kind::Prefix) {
      const NodeId child = pop_operand();
      operands_.push_back(nodes_.append(Node::unary(static_cast<NodeKind>(top.op), child)));
    } else if (top.kind == Open::Kind::Power) {
      // The exponent was read last, so it is on top and the base lies below it.
      const NodeId exponent = pop_operand();
      const NodeId base = pop_operand();
      operands_.push_back(nodes_.append(Node::binary(BinaryOp::Power, base, exponent)));
    } else {
      return;
    }
    open_.pop_back();
    --depth_;
  }
}

// Stops at the first entry that is not an Infix, so a Group, Call or Compare below it shields
// outer operators from inner closes.
void Parser::close_infix(std::uint8_t level) {
  while (!open_.empty() && open_.back().kind == Open::Kind::Infix) {
    const auto op = static_cast<InfixOp>(open_.back().op);
    if (infix_level(op) < level) return;
    open_.pop_back();
    // The right operand is on top; popping it first keeps a - b from becoming b - a.
    const NodeId right = pop_operand();
    const NodeId left = pop_operand();
    operands_.push_back(nodes_.append(infix_node(op, left, right)));
  }
}

// For an unchained comparison so_far is its own left operand, popped only to keep the stack in
// step; for a chained one it is the previous result, joined by And. Returning `right` lets the
// next comparison of the chain reuse that node.
NodeId Parser::close_compare() {
  const Open cmp = open_.back();
  open_.pop_back();
  const NodeId right = pop_operand();
  const NodeId so_far = pop_operand();
  const NodeId node = nodes_.append(Node::compare(static_cast<CompareOp>(cmp.op), cmp.left, right));
  operands_.push_back(cmp.chained ? nodes_.append(Node::logical(LogicalOp::And, so_far, node)) : node);
  return right;
}

// The count rises before the check, so entry kMaxNesting + 1 fails: 1000 nested parentheses around
// a plain number are read, 1001 are not.
Status Parser::open(Open entry) {
  if (++depth_ > kMaxNesting) {
    return fail(error_here(fmt("expression is nested more than {} levels deep", kMaxNesting)));
  }
  open_.push_back(entry);
  return {};
}

// An empty stack here means the reader's own bookkeeping broke, so fault() is called rather than
// returning an error.
NodeId Parser::pop_operand() {
  if (operands_.empty()) fault("expression reader ran out of operands");
  const NodeId id = operands_.back();
  operands_.pop_back();
  return id;
}

}  // namespace lirn
