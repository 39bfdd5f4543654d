/*
 * Tests the expression tokenizer with tables of input text and the expected rendering of the
 * result. render folds a token list or an error into one string, so either outcome fits one table
 * column. check compares each row and names the input on a mismatch. Positions count code points,
 * not bytes.
 */
#include <gtest/gtest.h>

#include "expr/tokenizer.h"

using namespace lirn;

namespace {

// Tokens written as "Kind@pos" or "Kind(text)@pos", joined by blanks; an error as "error@pos: message".
std::string render(std::string_view text) {
  const auto tokens = tokenize(text);
  if (!tokens) return "error@" + std::to_string(tokens.error().pos()) + ": " + tokens.error().message();
  std::string out;
  for (const Token& t : *tokens) {
    if (!out.empty()) out += ' ';
    out += token_kind_name(t.kind);
    // Empty text is left out, so punctuation renders as a bare Kind@pos and an empty string
    // literal does too. StringLiterals checks that case directly.
    if (!t.text.empty()) out += "(" + t.text + ")";
    out += "@" + std::to_string(t.pos);
  }
  return out;
}

struct Case {
  const char* text;
  const char* tokens;
};

void check(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) EXPECT_EQ(render(c->text), c->tokens) << "input: " << c->text;
}

}  // namespace

TEST(Tokenize, LineBreaksAndWhiteSpace) {
  // Line breaks between two tokens collapse into one Newline at the first break. None appear
  // before the first token, after the last one, or inside parentheses. Tab, carriage return and
  // form feed are blanks, but vertical tab and non-ASCII spaces are errors.
  const Case cases[] = {
      {"", "End@0"},
      {"  \n \n ", "End@6"},
      {"a\n\n  \nb", "Identifier(a)@0 Newline@1 Identifier(b)@6 End@7"},
      {"a;\nb", "Identifier(a)@0 Semicolon@1 Newline@2 Identifier(b)@3 End@4"},
      {"a\n", "Identifier(a)@0 End@2"},
      {"\n\na", "Identifier(a)@2 End@3"},
      {"f(x,\ny)", "Identifier(f)@0 LParen@1 Identifier(x)@2 Comma@3 Identifier(y)@5 RParen@6 End@7"},
      {"a),\nb", "Identifier(a)@0 RParen@1 Comma@2 Identifier(b)@4 End@5"},  // depth -1: no Newline
      {"a\t\r\fb", "Identifier(a)@0 Identifier(b)@4 End@5"},
      {"a\vb", "error@1: unexpected character: '\v'"},
      {"a\u00A0b", "error@1: unexpected character: '\u00A0'"},
      {"a\u3000b", "error@1: unexpected character: '\u3000'"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(Tokenize, OperatorsAndPunctuation) {
  // Two-character operators win when their second character follows, so '<=<>=>' gives LessEq,
  // Less, GreaterEq, Greater. A '!' without '=' fails at its own position.
  const Case cases[] = {
      {"a = b == c != d",
       "Identifier(a)@0 Eq@2 Identifier(b)@4 EqEq@6 Identifier(c)@9 NotEq@11 Identifier(d)@14 End@15"},
      {"x**2", "Identifier(x)@0 Power@1 Number(2)@3 End@4"},
      {"x*2", "Identifier(x)@0 Star@1 Number(2)@2 End@3"},
      {"<=<>=>", "LessEq@0 Less@2 GreaterEq@3 Greater@5 End@6"},
      {"&|~+-/;,()", "Ampersand@0 Pipe@1 Tilde@2 Plus@3 Minus@4 Slash@5 Semicolon@6 Comma@7 LParen@8 RParen@9 End@10"},
      {"*", "Star@0 End@1"},
      {"=", "Eq@0 End@1"},
      {"!x", "error@0: expected '!=' but found lone '!'"},
      {"a !", "error@2: expected '!=' but found lone '!'"},
      {"a # b", "error@2: unexpected character: '#'"},
      {"价格", "error@0: unexpected character: '价'"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(Tokenize, IdentifiersAndFields) {
  // Identifiers are ASCII and may hold dots. A field after '$' may start with a digit and may take
  // non-ASCII letters, punctuation and numerals, but no dot. One doubled '$' is accepted, and
  // every empty-field error sits at the first '$' of the run.
  const Case cases[] = {
      {"ns.TSMean a. _x1", "Identifier(ns.TSMean)@0 Identifier(a.)@10 Identifier(_x1)@13 End@16"},
      {"$$close", "Field(close)@0 End@7"},
      {"$close+$Vol_5", "Field(close)@0 Plus@6 Field(Vol_5)@7 End@13"},
      {"$5d", "Field(5d)@0 End@3"},
      {"$收盘价（元）", "Field(收盘价（元）)@0 End@7"},
      {"$a：b、c", "Field(a：b、c)@0 End@6"},
      {"$x² $Ⅻ", "Field(x²)@0 Field(Ⅻ)@4 End@6"},  // No and Nl characters
      {"$", "error@0: empty field name after '$'"},
      {"$$", "error@0: empty field name after '$'"},
      {"$$$x", "error@0: empty field name after '$'"},
      {"$ x", "error@0: empty field name after '$'"},
      {"$a.b", "error@2: unexpected character: '.'"},
      {"'价格' + $", "error@7: empty field name after '$'"},
      {"1 +) $", "error@5: empty field name after '$'"},
      {"é", "error@0: unexpected character: 'é'"},
      {"aé", "error@1: unexpected character: 'é'"},
      {"a \xFF", "error@2: unexpected character: '\uFFFD'"},  // a malformed byte is one replacement character
      {"'\xE4\xBB' $\xC0", "error@5: empty field name after '$'"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(Tokenize, Numbers) {
  // A number may start or end with a dot, and a second dot starts another number. An exponent
  // marker without digits fails at the number's first character, so 'x + 3.5E-z' reports position
  // 4.
  const Case cases[] = {
      {".5", "Number(.5)@0 End@2"},
      {"1e5 1E+5 1.e-5", "Number(1e5)@0 Number(1E+5)@4 Number(1.e-5)@9 End@14"},
      {"1.", "Number(1.)@0 End@2"},
      {"1.2.3", "Number(1.2)@0 Number(.3)@3 End@5"},
      {"5abc", "Number(5)@0 Identifier(abc)@1 End@4"},
      {"1e400", "Number(1e400)@0 End@5"},  // converted by the parser, not here
      {"007", "Number(007)@0 End@3"},
      {".", "error@0: unexpected character: '.'"},
      {". 5", "error@0: unexpected character: '.'"},
      {"2e", "error@0: invalid number: expected digit after exponent"},
      {"2e+", "error@0: invalid number: expected digit after exponent"},
      {"2ex", "error@0: invalid number: expected digit after exponent"},
      {"x + 3.5E-z", "error@4: invalid number: expected digit after exponent"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(Tokenize, StringLiterals) {
  // A backslash yields the next quote or backslash and turns n, r and t into control characters.
  // Unknown escapes keep their backslash. An unterminated literal is reported at its opening
  // quote.
  const Case cases[] = {
      {"'abc'", "Str(abc)@0 End@5"},
      {"\"it's\"", "Str(it's)@0 End@6"},
      {"'it\\'s'", "Str(it's)@0 End@7"},
      {"'say \\\"hi\\\"'", "Str(say \"hi\")@0 End@12"},
      {"'a\\qb'", "Str(a\\qb)@0 End@6"},
      {"'a\\\\b'", "Str(a\\b)@0 End@6"},
      {"'\\n\\r\\t'", "Str(\n\r\t)@0 End@8"},
      {"'价\\格' x", "Str(价\\格)@0 Identifier(x)@6 End@7"},
      {"''", "Str@0 End@2"},
      {"'abc", "error@0: unterminated string literal"},
      {"x 'abc\"", "error@2: unterminated string literal"},
      {"x 'ab\\", "error@2: unterminated escape in string"},
      {"'\n'", "Str(\n)@0 End@3"},
  };
  check(std::begin(cases), std::end(cases));
  const auto empty = tokenize("''");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->front().kind, TokenKind::Str);
  EXPECT_EQ(empty->front().text, "");
}

TEST(Tokenize, PositionsCountCodePoints) {
  // The quote is at 0, the two characters at 1 and 2, the closing quote at 3 and the blank at 4,
  // so Plus sits at 5 and the field at 7.
  EXPECT_EQ(render("'价格' + $x"), "Str(价格)@0 Plus@5 Field(x)@7 End@9");
  EXPECT_EQ(render("$收盘 > 1"), "Field(收盘)@0 Greater@4 Number(1)@6 End@7");
  EXPECT_EQ(render("'😀'+a"), "Str(😀)@0 Plus@3 Identifier(a)@4 End@5");  // outside the BMP
}

TEST(TokenKind, NamesAndSeparators) {
  EXPECT_EQ(token_kind_name(TokenKind::RParen), "RParen");
  EXPECT_EQ(token_kind_name(TokenKind::Newline), "Newline");
  EXPECT_TRUE(is_separator(TokenKind::Semicolon));
  EXPECT_TRUE(is_separator(TokenKind::Newline));
  EXPECT_FALSE(is_separator(TokenKind::Eq));
  EXPECT_FALSE(is_separator(TokenKind::End));
}
