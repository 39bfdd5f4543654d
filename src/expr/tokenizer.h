// Tokenizer: expression text to tokens, positions counted in Unicode code points.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace lirn {

enum class TokenKind : std::uint8_t {
  End, Identifier, Field, Number, Str, LParen, RParen, Comma, Plus, Minus, Star, Slash, Power,
  Greater, GreaterEq, Less, LessEq, EqEq, NotEq, Ampersand, Pipe, Tilde, Eq, Semicolon, Newline,
};

// The kind's name as shown in messages ("End", "RParen", ...).
std::string_view token_kind_name(TokenKind kind);
// Semicolon and Newline separate statements.
inline bool is_separator(TokenKind kind) { return kind > TokenKind::Eq; }

struct Token {
  // Identifier: as written; Field: the name without its $ or $$; Number: the literal as written;
  // Str: the value after escapes, without quotes; empty for every other kind.
  std::string text;
  std::size_t pos = 0;  // code-point index of the token's first character
  TokenKind kind = TokenKind::End;

  bool operator==(const Token&) const = default;
};

// The whole token list (always ending with one End token), or the first Parse error.
Result<std::vector<Token>> tokenize(std::string_view text);

}  // namespace lirn
