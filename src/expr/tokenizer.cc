/*
 * Splits expression text into tokens whose positions are code-point indexes. The text is decoded
 * to code points once, and one cursor i_ walks them. run skips blanks and emits Newline tokens.
 * Every other character goes to next_token, which picks a recognizer by that first character; each
 * recognizer moves the cursor through push. The first error stops the walk and is returned in
 * place of any tokens. On success, a trailing Newline is dropped and one End token, positioned at
 * the code-point count, is appended.
 */
#include "expr/tokenizer.h"

#include <array>
#include <optional>

#include "common/fault.h"
#include "common/format.h"
#include "common/unicode.h"

namespace lirn {

namespace {

// Indexed by TokenKind's underlying value, so the order must match the enum exactly: 25 names for
// 25 kinds.
constexpr std::array<std::string_view, 25> kKindNames{
    "End",  "Identifier", "Field",     "Number", "Str",    "LParen", "RParen",    "Comma", "Plus",
    "Minus", "Star",      "Slash",     "Power",  "Greater", "GreaterEq", "Less",  "LessEq", "EqEq",
    "NotEq", "Ampersand", "Pipe",      "Tilde",  "Eq",     "Semicolon", "Newline",
};

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Beyond the ASCII letters, digits and underscore, names accept four listed code points and any
// character the Unicode helpers class as alphabetic or numeric.
bool is_field_name_char(char32_t c) {
  if (c < 0x80) return is_ascii_letter(c) || is_ascii_digit(c) || c == '_';
  return c == 0xFF08 || c == 0xFF09 || c == 0xFF1A || c == 0x3001 || is_alphabetic(c) || is_numeric_char(c);
}

// Only characters that always form a one-character token are listed. '=', '<', '>', '*' and '!'
// are left out because each may start a two-character token.
std::optional<TokenKind> single_char_kind(char32_t c) {
  switch (c) {
    case ';': return TokenKind::Semicolon;
    case '/': return TokenKind::Slash;
    case ',': return TokenKind::Comma;
    case '(': return TokenKind::LParen;
    case ')': return TokenKind::RParen;
    case '&': return TokenKind::Ampersand;
    case '~': return TokenKind::Tilde;
    case '|': return TokenKind::Pipe;
    case '+': return TokenKind::Plus;
    case '-': return TokenKind::Minus;
    default: return std::nullopt;
  }
}

class Lexer {
public:
  explicit Lexer(std::string_view text) : cps_(decode_utf8(text)) {}

  Result<std::vector<Token>> run() {
    while (i_ < cps_.size()) {
      const char32_t c = cps_[i_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\f') {
        ++i_;
        continue;
      }
      if (c == '\n') {
        // Newlines inside parentheses and repeated newlines produce no token. after_newline_
        // starts true, so newlines before the first token produce none either.
        if (depth_ == 0 && !after_newline_) {
          tokens_.push_back(Token{{}, i_, TokenKind::Newline});
          after_newline_ = true;
        }
        ++i_;
        continue;
      }
      Status st = next_token(c);
      // The tokens gathered so far are discarded along with the run.
      if (!st) return fail(std::move(st.error()));
      // Any real token re-arms the next Newline.
      after_newline_ = false;
    }
    // Repeats are suppressed, so at most one Newline can trail, and removing it leaves End right
    // after the last real token.
    if (!tokens_.empty() && tokens_.back().kind == TokenKind::Newline) tokens_.pop_back();
    tokens_.push_back(Token{{}, cps_.size(), TokenKind::End});
    return std::move(tokens_);
  }

private:
  // Past the end, at yields 0. Callers pair it with has wherever 0 must not be taken for a
  // character.
  char32_t at(std::size_t k) const { return k < cps_.size() ? cps_[k] : 0; }
  bool has(std::size_t k) const { return k < cps_.size(); }

  // push is how every recognizer advances: it records the token and jumps the cursor to end.
  void push(TokenKind kind, std::size_t start, std::size_t end, std::string text = {}) {
    tokens_.push_back(Token{std::move(text), start, kind});
    i_ = end;
  }

  // Re-encodes the code-point range [begin, end) as UTF-8.
  std::string slice(std::size_t begin, std::size_t end) const {
    return encode_utf8(std::u32string_view(cps_).substr(begin, end - begin));
  }

  Status next_token(char32_t c) {
    const std::size_t start = i_;
    if (c == '\'' || c == '"') return string_literal();
    if (auto kind = single_char_kind(c)) {
      // depth_ only controls Newline emission: any non-zero depth suppresses it.
      if (*kind == TokenKind::LParen) ++depth_;
      if (*kind == TokenKind::RParen) --depth_;
      push(*kind, start, start + 1);
      return {};
    }
    switch (c) {
      // For example, "<=" gives LessEq spanning two code points, while a lone "<" gives Less
      // spanning one.
      case '=': return one_or_two(has(start + 1) && at(start + 1) == '=', TokenKind::EqEq, TokenKind::Eq);
      case '<': return one_or_two(has(start + 1) && at(start + 1) == '=', TokenKind::LessEq, TokenKind::Less);
      case '>': return one_or_two(has(start + 1) && at(start + 1) == '=', TokenKind::GreaterEq, TokenKind::Greater);
      case '*': return one_or_two(has(start + 1) && at(start + 1) == '*', TokenKind::Power, TokenKind::Star);
      case '!':
        if (has(start + 1) && at(start + 1) == '=') {
          push(TokenKind::NotEq, start, start + 2);
          return {};
        }
        // '!' is only valid as the start of "!=".
        return fail(FactorError::parse(start, "expected '!=' but found lone '!'"));
      case '$': return field();
      default: break;
    }
    // A number may start with '.' only when a digit follows, so ".5" is a Number, while a lone '.'
    // falls through to the unexpected-character error.
    if (is_ascii_digit(c) || (c == '.' && has(start + 1) && is_ascii_digit(at(start + 1)))) return number();
    // Identifiers may contain '.' after the first character, so "a.b1" is one Identifier. They
    // cannot start with a digit or '.'.
    if (is_ascii_letter(c) || c == '_') {
      std::size_t end = start + 1;
      while (has(end)) {
        const char32_t d = at(end);
        if (!(is_ascii_letter(d) || is_ascii_digit(d) || d == '_' || d == '.')) break;
        ++end;
      }
      push(TokenKind::Identifier, start, end, slice(start, end));
      return {};
    }
    // The message shows the character re-encoded as UTF-8. The error's position is the character's
    // code-point index.
    std::string ch;
    append_utf8(ch, c);
    return fail(FactorError::parse(start, fmt("unexpected character: '{}'", ch)));
  }

  Status one_or_two(bool two, TokenKind pair, TokenKind single) {
    push(two ? pair : single, i_, i_ + (two ? 2 : 1));
    return {};
  }

  // Accepts a "$" or "$$" prefix. The token text excludes the prefix, but its position is that of
  // the first '$'. For example, "$$close" gives Field "close", while "$" or "$$" followed by no
  // name character is an error.
  Status field() {
    const std::size_t start = i_;
    std::size_t begin = start + 1;
    if (has(begin) && at(begin) == '$') ++begin;
    std::size_t end = begin;
    while (has(end) && is_field_name_char(at(end))) ++end;
    if (end == begin) return fail(FactorError::parse(start, "empty field name after '$'"));
    push(TokenKind::Field, start, end, slice(begin, end));
    return {};
  }

  // Reads digits, an optional fraction and an optional signed exponent. "1.5e-3" is one Number,
  // "1." is a Number, and "2e" is an error. "2x" gives Number "2" followed by Identifier "x",
  // since the letter starts a new token.
  Status number() {
    const std::size_t start = i_;
    std::size_t k = start;
    while (has(k) && is_ascii_digit(at(k))) ++k;
    if (has(k) && at(k) == '.') {
      ++k;
      while (has(k) && is_ascii_digit(at(k))) ++k;
    }
    if (has(k) && (at(k) == 'e' || at(k) == 'E')) {
      ++k;
      if (has(k) && (at(k) == '+' || at(k) == '-')) ++k;
      if (!(has(k) && is_ascii_digit(at(k))))
        return fail(FactorError::parse(start, "invalid number: expected digit after exponent"));
      while (has(k) && is_ascii_digit(at(k))) ++k;
    }
    push(TokenKind::Number, start, k, slice(start, k));
    return {};
  }

  Status string_literal() {
    const std::size_t start = i_;
    // Only the same quote character closes the literal, so the other quote may appear unescaped
    // inside it.
    const char32_t quote = cps_[start];
    std::string value;
    std::size_t k = start + 1;
    while (true) {
      // Reaching the end before the closing quote reports the opening quote's position.
      if (!has(k)) return fail(FactorError::parse(start, "unterminated string literal"));
      const char32_t c = cps_[k];
      if (c == quote) break;
      if (c == '\\') {
        if (!has(k + 1)) return fail(FactorError::parse(start, "unterminated escape in string"));
        const char32_t e = cps_[k + 1];
        switch (e) {
          case '\\': value.push_back('\\'); break;
          case 'n': value.push_back('\n'); break;
          case 'r': value.push_back('\r'); break;
          case 't': value.push_back('\t'); break;
          case '"': value.push_back('"'); break;
          case '\'': value.push_back('\''); break;
          // An unknown escape keeps both the backslash and the character, so "\d" stays two
          // characters.
          default:
            value.push_back('\\');
            append_utf8(value, e);
            break;
        }
        k += 2;
        continue;
      }
      append_utf8(value, c);
      ++k;
    }
    // end is k + 1 so the cursor moves past the closing quote.
    push(TokenKind::Str, start, k + 1, std::move(value));
    return {};
  }

  std::u32string cps_;
  std::size_t i_ = 0;
  std::int64_t depth_ = 0;  // wide enough that no text can wrap it
  bool after_newline_ = true;
  std::vector<Token> tokens_;
};

}  // namespace

std::string_view token_kind_name(TokenKind kind) { return checked_at(kKindNames, static_cast<std::size_t>(kind)); }

// Each call builds a fresh Lexer, so calls share no state.
Result<std::vector<Token>> tokenize(std::string_view text) { return Lexer(text).run(); }

}  // namespace lirn
