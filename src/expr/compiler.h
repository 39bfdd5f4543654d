// The compile driver: expression text to CompiledExpr (alias step, tokens, statements, field names, windows).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "expr/alias.h"
#include "expr/node.h"
#include "expr/registry.h"

namespace lirn {

// One compiled expression; immutable and shared between threads once built.
struct CompiledExpr {
  std::string source;                    // the text as the caller passed it
  NodeGraph nodes;                       // every statement's nodes, children before parents
  std::vector<std::string> field_names;  // every field read, once each, ascending by bytes
  std::int32_t look_back = 0;
  std::int32_t look_ahead = 0;
  NodeId root = 0;
};

// Compiles `text`. `aliases` is the session's template map, or null when it has none.
Result<CompiledExpr> compile_expression(std::string_view text, const OperatorRegistry* registry,
                                        const AliasDefinitions* aliases);

}  // namespace lirn
