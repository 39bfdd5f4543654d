#include "expr/parser.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

#include "common/format.h"
#include "expr/resolver.h"

namespace lirn {

namespace {

bool equals_ascii_ci(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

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

// The node maker of an infix operator token at one binary level, or null when the token is not one.
using InfixMaker = Node (*)(NodeId, NodeId);

InfixMaker infix_operator(BinaryLevel level, TokenKind kind) {
  switch (level) {
    case BinaryLevel::Or:
      if (kind == TokenKind::Pipe) return [](NodeId l, NodeId r) { return Node::logical(LogicalOp::Or, l, r); };
      break;
    case BinaryLevel::And:
      if (kind == TokenKind::Ampersand) return [](NodeId l, NodeId r) { return Node::logical(LogicalOp::And, l, r); };
      break;
    case BinaryLevel::Additive:
      if (kind == TokenKind::Plus) return [](NodeId l, NodeId r) { return Node::binary(BinaryOp::Add, l, r); };
      if (kind == TokenKind::Minus) return [](NodeId l, NodeId r) { return Node::binary(BinaryOp::Sub, l, r); };
      break;
    case BinaryLevel::Multiplicative:
      if (kind == TokenKind::Star) return [](NodeId l, NodeId r) { return Node::binary(BinaryOp::Mul, l, r); };
      if (kind == TokenKind::Slash) return [](NodeId l, NodeId r) { return Node::binary(BinaryOp::Div, l, r); };
      break;
  }
  return nullptr;
}

BinaryLevel next_level(BinaryLevel level) { return static_cast<BinaryLevel>(static_cast<int>(level) + 1); }

}  // namespace

std::optional<double> parse_number(std::string_view text) {
  // strtod in the C locale: correctly rounded, infinity on overflow, whatever the process locale is.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const std::string s(text);
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = strtod_l(s.c_str(), &end, c_locale);
  if (end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

Parser::Parser(std::vector<Token> tokens, const OperatorRegistry* registry)
    : tokens_(std::move(tokens)), registry_(registry) {
  if (tokens_.empty() || tokens_.back().kind != TokenKind::End) tokens_.push_back(Token{{}, 0, TokenKind::End});
}

void Parser::advance() {
  if (cursor_ + 1 < tokens_.size()) ++cursor_;
}

Status Parser::enter() {
  if (++depth_ > kMaxNesting) {
    return fail(error_here(fmt("expression is nested more than {} levels deep", kMaxNesting)));
  }
  return {};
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
    auto value = parse_comparison();
    if (!value) return value;
    variables_.insert_or_assign(std::move(name), *value);
    return value;
  }
  return parse_comparison();
}

Result<NodeId> Parser::parse_comparison() {
  auto left = parse_binary(BinaryLevel::Or);
  if (!left) return left;
  NodeId result = *left;
  NodeId previous = *left;
  bool chained = false;
  while (auto op = compare_op(current().kind)) {
    advance();
    auto right = parse_binary(BinaryLevel::Or);
    if (!right) return right;
    const NodeId cmp = nodes_.append(Node::compare(*op, previous, *right));
    result = chained ? nodes_.append(Node::logical(LogicalOp::And, result, cmp)) : cmp;
    chained = true;
    previous = *right;
  }
  return result;
}

Result<NodeId> Parser::parse_binary(BinaryLevel level) {
  auto operand = [&] { return level == BinaryLevel::Multiplicative ? parse_unary() : parse_binary(next_level(level)); };
  auto left = operand();
  if (!left) return left;
  while (auto make = infix_operator(level, current().kind)) {
    advance();
    auto right = operand();
    if (!right) return right;
    left = nodes_.append(make(*left, *right));
  }
  return left;
}

Result<NodeId> Parser::parse_unary() {
  while (current().kind == TokenKind::Plus) advance();
  const TokenKind kind = current().kind;
  if (kind != TokenKind::Minus && kind != TokenKind::Tilde) return parse_power();
  if (auto ok = enter(); !ok) return fail(std::move(ok.error()));
  advance();
  auto child = parse_unary();
  if (!child) return child;
  leave();
  return nodes_.append(Node::unary(kind == TokenKind::Minus ? NodeKind::Negate : NodeKind::Not, *child));
}

Result<NodeId> Parser::parse_power() {
  auto base = parse_primary();
  if (!base || current().kind != TokenKind::Power) return base;
  if (auto ok = enter(); !ok) return fail(std::move(ok.error()));
  advance();
  auto exponent = parse_unary();
  if (!exponent) return exponent;
  leave();
  return nodes_.append(Node::binary(BinaryOp::Power, *base, *exponent));
}

Result<NodeId> Parser::parse_primary() {
  const Token& tok = current();
  switch (tok.kind) {
    case TokenKind::Number: {
      const auto v = parse_number(tok.text);
      if (!v) return fail(error_here(fmt("invalid number: {}", tok.text)));
      advance();
      return nodes_.append(Node::constant(*v));
    }
    case TokenKind::Field: {
      std::string name = tok.text;
      advance();
      return nodes_.append(Node::field_ref(std::move(name)));
    }
    case TokenKind::Str:
      return fail(error_here("string literal is only valid as an operator argument"));
    case TokenKind::LParen: {
      if (auto ok = enter(); !ok) return fail(std::move(ok.error()));
      advance();
      auto inner = parse_comparison();
      if (!inner) return inner;
      if (current().kind != TokenKind::RParen) return fail(expected_rparen());
      advance();
      leave();
      return inner;
    }
    case TokenKind::Identifier:
      return parse_identifier();
    default:
      return fail(error_here(fmt("unexpected token: {}", token_kind_name(tok.kind))));
  }
}

Result<NodeId> Parser::parse_identifier() {
  const Token name = current();
  advance();
  if (equals_ascii_ci(name.text, "nan")) return nodes_.append(Node::constant(std::numeric_limits<double>::quiet_NaN()));
  if (equals_ascii_ci(name.text, "inf") || equals_ascii_ci(name.text, "infinity")) {
    return nodes_.append(Node::constant(std::numeric_limits<double>::infinity()));
  }
  if (equals_ascii_ci(name.text, "true")) return nodes_.append(Node::bool_constant(true));
  if (equals_ascii_ci(name.text, "false")) return nodes_.append(Node::bool_constant(false));
  if (current().kind == TokenKind::LParen) return parse_call(name);
  if (auto it = variables_.find(name.text); it != variables_.end()) return it->second;
  return fail(FactorError::parse(
      name.pos, fmt("undefined variable or unknown operator '{}'; use $name for field references", name.text)));
}

Result<NodeId> Parser::parse_call(const Token& name) {
  if (auto ok = enter(); !ok) return fail(std::move(ok.error()));
  advance();
  std::vector<RawArg> args;
  if (current().kind == TokenKind::RParen) {
    advance();
  } else {
    while (true) {
      if (current().kind == TokenKind::Str) {
        args.push_back(RawArg::string(current().text));
        advance();
      } else {
        auto arg = parse_comparison();
        if (!arg) return arg;
        args.push_back(RawArg::expression(*arg));
      }
      if (current().kind == TokenKind::Comma) {
        advance();
      } else if (current().kind == TokenKind::RParen) {
        advance();
        break;
      } else {
        return fail(expected_rparen());
      }
    }
  }
  leave();
  return resolve_call(nodes_, registry_, name.text, args, name.pos);
}

}  // namespace lirn
