/*
 * Turns expression text into a CompiledExpr in a fixed order: alias expansion, tokenizing, parsing
 * a sequence of statements, collecting field names and computing the window requirement. The first
 * step that fails ends the compile, and its error is returned unchanged. The result keeps the
 * caller's original text, while its nodes come from the expanded text.
 */
#include "expr/compiler.h"

#include <algorithm>
#include <unordered_set>

#include "common/format.h"
#include "common/unicode.h"
#include "expr/parser.h"
#include "expr/tokenizer.h"
#include "expr/window_analysis.h"

namespace lirn {

namespace {

// The text after the alias step: the expansion when the session has templates, else the text itself.
Result<std::string> apply_aliases(std::string_view text, const AliasDefinitions* aliases) {
  // Without templates the text goes on untrimmed; only the template path trims and rejects empty
  // input here.
  if (aliases == nullptr) return std::string(text);
  // The template table is rebuilt from the definitions on every compile.
  auto table = parse_alias_templates(*aliases);
  if (!table) return fail(std::move(table.error()));
  const std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return fail(FactorError::parse(0, "expression cannot be empty"));
  // Depth 0 starts the nesting count that expand_aliases checks against kMaxAliasDepth.
  return expand_aliases(trimmed, *table, 0);
}

// Parses every statement; the last one's node is the root.
Result<NodeId> parse_statements(Parser& parser) {
  // Separators may lead, follow or repeat between statements; for "a;; b;" the root is b's node,
  // assuming ';' is a separator.
  auto skip_separators = [&] {
    while (is_separator(parser.current().kind)) parser.advance();
  };
  skip_separators();
  while (true) {
    // Every statement's nodes stay in the parser's graph; only the latest root is kept.
    auto root = parser.parse_statement();
    if (!root) return root;
    const Token& next = parser.current();
    if (next.kind == TokenKind::End) return root;
    if (!is_separator(next.kind)) {
      return fail(FactorError::parse(next.pos, fmt("unexpected token after expression: {}", token_kind_name(next.kind))));
    }
    skip_separators();
    // Returning here accepts trailing separators after the last statement.
    if (parser.current().kind == TokenKind::End) return root;
  }
}

std::vector<std::string> collect_field_names(const NodeGraph& graph) {
  std::unordered_set<std::string> names;
  for (const Node& node : graph.nodes()) {
    if (node.kind() == NodeKind::FieldRef) {
      names.insert(node.as<FieldRefNode>().name);
    } else if (node.kind() == NodeKind::Custom) {
      // A registered operator may read fields that appear nowhere in the text; it adds those names
      // itself.
      node.custom_call().op->required_fields(names);
    }
  }
  // The set removes duplicates; sorting gives a deterministic ascending order.
  std::vector<std::string> sorted(names.begin(), names.end());
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

}  // namespace

Result<CompiledExpr> compile_expression(std::string_view text, const OperatorRegistry* registry,
                                        const AliasDefinitions* aliases) {
  auto expanded = apply_aliases(text, aliases);
  if (!expanded) return fail(std::move(expanded.error()));
  auto tokens = tokenize(*expanded);
  if (!tokens) return fail(std::move(tokens.error()));

  Parser parser(std::move(*tokens), registry);
  auto root = parse_statements(parser);
  if (!root) return fail(std::move(root.error()));

  CompiledExpr out;
  // The original text, not the trimmed or expanded one, so it is the same string that callers use
  // as a cache key.
  out.source = std::string(text);
  out.nodes = parser.take_nodes();
  out.field_names = collect_field_names(out.nodes);
  // One memo slot per node id.
  WindowMemo memo(out.nodes.size());
  // The requirement is computed starting at the root, the last statement's node.
  const WindowRequirement req = node_window_requirement(out.nodes, *root, memo);
  out.look_back = req.look_back;
  out.look_ahead = req.look_ahead;
  out.root = *root;
  return out;
}

}  // namespace lirn
