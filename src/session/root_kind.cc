/*
 * Classifies a compiled factor by its root node: cross-section unary, cross-section scale, or time
 * series for any other kind.
 */
#include "session/root_kind.h"

#include "expr/compiler.h"

namespace lirn {

RootKind RootKind::of_node(const Node& root) {
  switch (root.kind()) {
    case NodeKind::CsUnary:
      // The operator's enum value becomes the statistic code.
      return cs_unary(static_cast<std::uint8_t>(root.as<CsUnaryNode>().op));
    case NodeKind::CsScale:
      return cs_scale(root.as<CsScaleNode>().target_or_default());
    default:
      return time_series();
  }
}

RootKind RootKind::of(const CompiledExpr& expr) { return of_node(expr.nodes.at(expr.root)); }

}  // namespace lirn
