// Operator resolution: a call's name and arguments to a built-in node, a registered operator's Custom node, or an error.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "expr/node.h"
#include "expr/registry.h"

namespace lirn {

// One argument of a call as the parser read it: a string literal's text, or an expression's node.
struct RawArg {
  bool is_string = false;
  std::string text;  // the literal's value when is_string
  NodeId node = 0;   // the expression's node otherwise

  static RawArg string(std::string text) { return RawArg{true, std::move(text), 0}; }
  static RawArg expression(NodeId node) { return RawArg{false, {}, node}; }
};

// Resolves the call `name(args...)` whose name stands at code point `pos`, appending its node.
// Registered operators are looked up only when `registry` is given.
Result<NodeId> resolve_call(NodeGraph& graph, const OperatorRegistry* registry, std::string_view name,
                            std::span<const RawArg> args, std::size_t pos);

// The node of a built-in call with key `key`, nullopt when the key names no built-in operator, or the
// error of its checks.
Result<std::optional<NodeId>> resolve_builtin_call(NodeGraph& graph, std::string_view key,
                                                   std::span<const RawArg> args, std::size_t pos);

}  // namespace lirn
