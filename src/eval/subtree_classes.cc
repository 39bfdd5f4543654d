/*
 * Gives each node a class number built from a byte key: the node's kind and parameters, then the
 * classes of its operands, looked up in a map that keeps its entries across calls. Because known_
 * and next_ persist, nodes of different graphs classified by one object get equal classes when
 * their keys match. Nodes are visited in index order, so each operand's class must be settled
 * before its reader's key is built. Registered-operator calls and resamplings skip the map and
 * take a new number, so no other key can equal theirs.
 */
#include "eval/subtree_classes.h"

#include <bit>
#include <type_traits>

#include "common/fault.h"

namespace lirn {

namespace {

// Raw bytes of a fixed-size value in host order; keys are only compared with one another, so equal
// values give equal bytes.
template <class T>
void put(std::string& out, T v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}
void put_text(std::string& out, const std::string& text) {
  // The length prefix keeps concatenated texts apart: a key for "ab" then "c" differs from one for
  // "a" then "bc".
  put(out, static_cast<std::uint64_t>(text.size()));
  out += text;
}

// Appends the node's kind and parameters (not its operands); false for a node that is a class of its own.
bool describe(const Node& node, std::string& out) {
  // The kind goes first, so two nodes with equal parameters but different operations never share a
  // key.
  out += static_cast<char>(node.kind());
  return std::visit(
      [&out](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, std::unique_ptr<CustomCall>> ||
                      std::is_same_v<P, std::unique_ptr<ResampleSpec>>) {
          return false;
        } else {
          // Bitwise: 0.0 and -0.0 give different keys.
          if constexpr (std::is_same_v<P, ConstNode>) put(out, std::bit_cast<std::uint64_t>(p.value));
          if constexpr (std::is_same_v<P, BoolConstNode>) out += p.value ? '1' : '0';
          if constexpr (std::is_same_v<P, FieldRefNode>) put_text(out, p.name);
          if constexpr (std::is_same_v<P, BinaryNode> || std::is_same_v<P, CompareNode> ||
                        std::is_same_v<P, LogicalNode> || std::is_same_v<P, CsUnaryNode>) {
            out += static_cast<char>(p.op);
          }
          if constexpr (std::is_same_v<P, ShiftNode>) put(out, p.n);
          if constexpr (std::is_same_v<P, WindowNode> || std::is_same_v<P, PairNode>) put(out, p.window);
          if constexpr (std::is_same_v<P, QuantileNode>) {
            put(out, p.window);
            put(out, std::bit_cast<std::uint64_t>(p.q));
          }
          if constexpr (std::is_same_v<P, EmaNode>) put(out, std::bit_cast<std::uint64_t>(p.span));
          if constexpr (std::is_same_v<P, CsScaleNode>) put(out, std::bit_cast<std::uint64_t>(p.target_or_default()));
          if constexpr (std::is_same_v<P, RollingNode>) {
            out += static_cast<char>(p.func);
            put(out, p.window);
          }
          if constexpr (std::is_same_v<P, std::unique_ptr<InstrumentRef>>) put_text(out, p->symbol);
          return true;
        }
      },
      node.payload());
}

}  // namespace

std::vector<SubtreeClass> SubtreeClasses::classify(std::span<const Node> nodes) {
  std::vector<SubtreeClass> classes(nodes.size());
  for (std::size_t id = 0; id < nodes.size(); ++id) {
    // key_ is reused scratch, so it must be emptied before each node's key is built.
    key_.clear();
    if (!describe(nodes[id], key_)) {
      // Not entered in known_, so this class is never handed out again; every reader of this node
      // carries its unique number in its key.
      classes[id] = fresh();
      continue;
    }
    nodes[id].for_each_child([&](NodeId child) {
      // The operand's class is read from classes, which is filled only for lower ids, so a later
      // operand would be read before it was set.
      if (child >= id) fault("an operand after the node that reads it");
      // Appended in operand order as fixed-size numbers, so a-b and b-a get different keys.
      put(key_, classes[child]);
    });
    // next_ is offered as the class of a new key; e.g. with next_ = 5, a new key maps to 5 and
    // fresh() moves next_ to 6, while a known key returns its old class and leaves next_ at 5.
    const auto [it, added] = known_.try_emplace(key_, next_);
    if (added) fresh();
    classes[id] = it->second;
  }
  return classes;
}

}  // namespace lirn
