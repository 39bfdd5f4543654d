// Alias templates: text macros that rewrite an expression before it is tokenized.
#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/error.h"

namespace lirn {

// The session's definitions: signature text -> body text.
using AliasDefinitions = std::map<std::string, std::string>;

struct AliasTemplate {
  std::string name;                 // last dot-separated segment of the signature's name, lower-cased
  std::vector<std::string> params;  // in signature order
  std::string body;                 // trimmed
};

// name -> arity -> template
using AliasTable = std::unordered_map<std::string, std::map<std::size_t, AliasTemplate>>;

// Expansions deeper than this are refused (recursive templates).
inline constexpr std::size_t kMaxAliasDepth = 32;
// Expansions longer than this many bytes are refused.
inline constexpr std::size_t kMaxAliasExpansion = std::size_t{1} << 20;

Result<AliasTable> parse_alias_templates(const AliasDefinitions& definitions);

// Expands every template call of `text`. Error positions count code points of `text`.
Result<std::string> expand_aliases(std::string_view text, const AliasTable& table, std::size_t depth);

// Copies the string literal whose opening quote stands at byte `i` to `out` and moves `i` past its
// closing quote; fails when the literal runs to the end of the text.
Status skip_alias_string_literal(std::string_view text, std::size_t& i, std::string& out);

}  // namespace lirn
