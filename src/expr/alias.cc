/*
 * Parses alias templates and expands their calls in expression text. parse_alias_templates turns
 * signature and body pairs into a table keyed by the lowercased last dotted segment of the name,
 * then by parameter count. expand_aliases scans the text, copies string literals unchanged, and
 * treats an identifier followed by optional whitespace and '(' as a call: split_call finds its
 * arguments, each is expanded first, and a template matching name and argument count has its body
 * substituted and expanded again. A depth limit stops recursive aliases, and a length limit stops
 * runaway growth.
 */
#include "expr/alias.h"

#include <algorithm>

#include "common/format.h"
#include "common/unicode.h"

namespace lirn {

namespace {

// The scan works on UTF-8 bytes: every character it looks for is ASCII, and the bytes of a multi-byte
// character never equal an ASCII byte, so such characters are copied like any other.

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_start(char c) { return is_ascii_letter(c) || c == '_'; }
// '.' is allowed so a dotted name scans as one identifier; last_segment then keeps the part after
// the last dot, e.g. "ta.SMA" is looked up as "sma".
bool is_ident_char(char c) { return is_ident_start(c) || is_ascii_digit(c) || c == '.'; }
// Whitespace allowed between a name and its '(' in a call.
bool is_call_gap(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_quote(char c) { return c == '\'' || c == '"'; }

bool is_identifier(std::string_view s) {
  // "a.b" and "_x1" pass; "1a", ".a" and "" fail.
  return !s.empty() && is_ident_start(s.front()) && std::all_of(s.begin(), s.end(), is_ident_char);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only ASCII letters change; bytes of multi-byte characters pass through.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view last_segment(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

// Code points before byte offset `end`.
std::size_t code_points_before(std::string_view text, std::size_t end) {
  std::size_t n = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx); e.g. for "é(" with '(' at
  // byte 2 the result is 1.
  for (std::size_t i = 0; i < end; ++i) n += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
  return n;
}

// Template errors carry position 0.
FactorError alias_error(std::string message) { return FactorError::parse(0, std::move(message)); }

Status check_length(const std::string& out) {
  if (out.size() > kMaxAliasExpansion) {
    return fail(alias_error(fmt("alias template expansion is longer than {} bytes", kMaxAliasExpansion)));
  }
  return {};
}

Result<AliasTemplate> parse_one(std::string_view raw_signature, std::string_view raw_body) {
  const std::string_view sig = trim_unicode(raw_signature);
  const std::string_view body = trim_unicode(raw_body);
  if (sig.empty()) return fail(alias_error("alias template signature cannot be empty"));
  if (body.empty()) return fail(alias_error(fmt("alias template '{}' body cannot be empty", sig)));

  const std::size_t open = sig.find('(');
  const std::size_t close = sig.rfind(')');
  // Requires a '(' that is not the first character and a ')' that is the last; with "f(a)(b)" the
  // first '(' and last ')' give parameter text "a)(b", which the identifier check then rejects.
  if (open == std::string_view::npos || close == std::string_view::npos || close + 1 != sig.size() || open == 0) {
    return fail(alias_error(fmt("invalid alias template signature: {}", sig)));
  }
  const std::string_view name = trim_unicode(sig.substr(0, open));
  if (!is_identifier(name)) return fail(alias_error(fmt("invalid alias template name: {}", name)));

  // Only the lowered last segment keys the table; the body is stored trimmed but otherwise as
  // written.
  AliasTemplate tpl{ascii_lower(last_segment(name)), {}, std::string(body)};
  // `close` is the last character and `open` stands before it, so the slice is well formed.
  const std::string_view param_text = trim_unicode(sig.substr(open + 1, close - open - 1));
  // "f()" has no parameter text and so arity 0.
  if (!param_text.empty()) {
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = param_text.find(',', start);
      const std::string_view param =
          trim_unicode(param_text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      // e.g. "f(a,)" or "f(,a)".
      if (param.empty()) return fail(alias_error(fmt("alias template '{}' has an empty parameter", sig)));
      if (!is_identifier(param)) {
        return fail(alias_error(fmt("alias template '{}' has invalid parameter '{}'", sig, param)));
      }
      // Exact, case-sensitive comparison, so "x" and "X" are two parameters.
      if (std::find(tpl.params.begin(), tpl.params.end(), param) != tpl.params.end()) {
        return fail(alias_error(fmt("alias template '{}' has duplicate parameter '{}'", sig, param)));
      }
      tpl.params.emplace_back(param);
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  return tpl;
}

// Byte range [begin, end) of each argument of the call whose '(' is at byte `open`, and the byte just
// past its ')'. String literals hide parentheses and commas.
struct CallSpan {
  std::vector<std::pair<std::size_t, std::size_t>> args;
  std::size_t end = 0;
};

Result<CallSpan> split_call(std::string_view text, std::size_t open) {
  CallSpan call;
  // level counts the '(' at open, so only commas at level 1 separate arguments: "f(a, g(b, c))"
  // gives "a" and " g(b, c)".
  std::size_t level = 1;
  std::size_t arg_start = open + 1;
  char quote = 0;
  bool escaped = false;
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      // Inside a literal a backslash escapes the next character, so an escaped quote does not end
      // it.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (is_quote(c)) {
      quote = c;
    } else if (c == '(') {
      ++level;
    } else if (c == ')') {
      if (--level == 0) {
        // The last argument closes at the matching ')', so "f()" yields one empty range, which
        // expand_aliases reads as no arguments.
        call.args.emplace_back(arg_start, i);
        call.end = i + 1;
        return call;
      }
    } else if (c == ',' && level == 1) {
      call.args.emplace_back(arg_start, i);
      arg_start = i + 1;
    }
  }
  // The position is in code points, counted up to the unmatched '('.
  return fail(FactorError::parse(code_points_before(text, open), "unmatched '(' in expression"));
}

// The body with every parameter identifier replaced by its parenthesised argument.
Result<std::string> substitute(const AliasTemplate& tpl, const std::vector<std::string>& args) {
  const std::string_view body = tpl.body;
  std::string out;
  std::size_t i = 0;
  while (i < body.size()) {
    const char c = body[i];
    if (is_quote(c)) {
      // An unterminated literal is copied to the end; the next expansion reports it.
      if (!skip_alias_string_literal(body, i, out)) {
        out.append(body.substr(i));
        i = body.size();
      }
    } else if (is_ident_start(c)) {
      std::size_t j = i + 1;
      while (j < body.size() && is_ident_char(body[j])) ++j;
      const std::string_view ident = body.substr(i, j - i);
      // Whole identifiers only, dots included, so with a parameter x the identifier "x.y" is left
      // alone.
      auto it = std::find(tpl.params.begin(), tpl.params.end(), ident);
      if (it == tpl.params.end()) {
        out.append(ident);
      } else {
        // The parentheses keep the argument whole: parameter x with argument "a+b" turns "x*2"
        // into "(a+b)*2".
        out.push_back('(');
        // args has one entry per parameter, since the template was chosen by args.size().
        out.append(args[static_cast<std::size_t>(it - tpl.params.begin())]);
        out.push_back(')');
      }
      i = j;
    } else {
      out.push_back(c);
      ++i;
    }
    // Checked after each token so growth stops as soon as the limit is passed.
    if (auto ok = check_length(out); !ok) return fail(std::move(ok.error()));
  }
  return out;
}

}  // namespace

Status skip_alias_string_literal(std::string_view text, std::size_t& i, std::string& out) {
  // Precondition: text[i] is the opening quote.
  const char quote = text[i];
  std::size_t j = i + 1;
  bool escaped = false;
  for (; j < text.size(); ++j) {
    const char c = text[j];
    // A backslash sets escaped and the next character clears it, so "\\" is a finished escape and
    // "\"" does not close the literal.
    if (c == '\\' || escaped) {
      escaped = !escaped;
    } else if (c == quote) {
      // Copies the literal with both quotes and moves i just past the closing one.
      out.append(text.substr(i, j + 1 - i));
      i = j + 1;
      return {};
    }
  }
  // On failure i and out are left as they were.
  return fail(alias_error("unterminated string literal in alias expansion"));
}

Result<AliasTable> parse_alias_templates(const AliasDefinitions& definitions) {
  if (definitions.empty()) return fail(alias_error("alias templates cannot be empty"));
  AliasTable table;
  for (const auto& [signature, body] : definitions) {
    auto tpl = parse_one(signature, body);
    if (!tpl) return fail(std::move(tpl.error()));
    // One name may have several templates of different arities.
    auto& arities = table[tpl->name];
    const std::size_t arity = tpl->params.size();
    if (arities.contains(arity)) {
      return fail(alias_error(fmt("duplicate alias template '{}' with arity {}", tpl->name, arity)));
    }
    arities.emplace(arity, std::move(*tpl));
  }
  return table;
}

Result<std::string> expand_aliases(std::string_view text, const AliasTable& table, std::size_t depth) {
  // Checked first, so an over-deep call returns before any of its text is copied.
  if (depth > kMaxAliasDepth) {
    return fail(alias_error("alias template expansion exceeded max depth; check recursive aliases"));
  }
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (is_quote(c)) {
      if (auto ok = skip_alias_string_literal(text, i, out); !ok) return fail(std::move(ok.error()));
      continue;
    }
    if (!is_ident_start(c)) {
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < text.size() && is_ident_char(text[j])) ++j;
    std::size_t k = j;
    while (k < text.size() && is_call_gap(text[k])) ++k;
    // Not a call: the identifier and any whitespace after it are copied as written.
    if (k == text.size() || text[k] != '(') {
      out.append(text.substr(i, k - i));
      i = k;
      continue;
    }

    const std::string_view ident = text.substr(i, j - i);
    auto call = split_call(text, k);
    if (!call) return fail(std::move(call.error()));
    std::vector<std::string> args;
    // "f()" and "f(  )" are zero arguments; "f(,)" is two empty ones.
    const bool no_args = call->args.size() == 1 &&
                         trim_unicode(text.substr(call->args[0].first, call->args[0].second - call->args[0].first)).empty();
    if (!no_args) {
      for (const auto& [b, e] : call->args) {
        // Arguments are expanded before the call itself, each trimmed, one level deeper.
        auto expanded = expand_aliases(trim_unicode(text.substr(b, e - b)), table, depth + 1);
        if (!expanded) return fail(std::move(expanded.error()));
        args.push_back(std::move(*expanded));
      }
    }
    i = call->end;

    const AliasTemplate* tpl = nullptr;
    // Looked up by lowered last segment and argument count, as the table was built.
    if (auto named = table.find(ascii_lower(last_segment(ident))); named != table.end()) {
      if (auto it = named->second.find(args.size()); it != named->second.end()) tpl = &it->second;
    }
    if (tpl == nullptr) {
      // An unknown call is rebuilt from its name and expanded arguments joined by ", "; the
      // whitespace before '(' is dropped.
      out.append(ident);
      out.push_back('(');
      for (std::size_t a = 0; a < args.size(); ++a) {
        if (a > 0) out.append(", ");
        out.append(args[a]);
      }
      out.push_back(')');
    } else {
      // A template with no parameters uses its body as written.
      Result<std::string> body = tpl->params.empty() ? Result<std::string>(tpl->body) : substitute(*tpl, args);
      if (!body) return fail(std::move(body.error()));
      // The body is scanned again so templates can call templates; each such step adds 2 to depth,
      // so a recursive alias reaches kMaxAliasDepth and fails.
      auto expanded = expand_aliases(*body, table, depth + 2);
      if (!expanded) return fail(std::move(expanded.error()));
      out.append(*expanded);
    }
    if (auto ok = check_length(out); !ok) return fail(std::move(ok.error()));
  }
  // Also covers text copied after the last call.
  if (auto ok = check_length(out); !ok) return fail(std::move(ok.error()));
  return out;
}

}  // namespace lirn
