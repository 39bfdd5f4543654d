// SubtreeClasses: numbers the subtrees of node graphs by what they compute, one pass per graph.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "expr/node.h"

namespace lirn {

using SubtreeClass = std::uint32_t;

// Two nodes, of one graph or of two graphs classified by the same object, get the same class exactly
// when they apply the same operation with the same parameters to operands of the same classes: then
// they compute the same values on every instrument. A call to a registered operator or a resampling
// (whose objects may carry settings of their own) is a class of its own, and so is every node above it
// unless it reads the very same node. Costs one hash look-up per node.
class SubtreeClasses {
public:
  // The class of every node of `nodes` (operands before the nodes that read them).
  std::vector<SubtreeClass> classify(std::span<const Node> nodes);

private:
  SubtreeClass fresh() { return next_++; }

  std::unordered_map<std::string, SubtreeClass> known_;
  SubtreeClass next_ = 0;
  std::string key_;  // scratch
};

}  // namespace lirn
