/*
 * Builds the permutation that sorts values by IEEE total order. It pairs each position with its
 * total_order_key and sorts the pairs.
 */
#include "utils/common/total_order.h"

#include <algorithm>

namespace lirn {

std::vector<std::uint32_t> positions_by_total_order(std::span<const double> values, SortDirection direction) {
  struct Keyed {
    std::int64_t key;
    std::uint32_t pos;
  };
  const std::size_t n = values.size();
  std::vector<Keyed> keyed(n);
  // Descending: negate through bitwise not, which reverses the order of int64 keys without overflow.
  const std::int64_t flip = direction == SortDirection::Descending ? -1 : 0;
  // XOR with -1 turns k into -k - 1; e.g. key 5 becomes -6 and key -3 becomes 2, so larger keys
  // sort first.
  for (std::size_t i = 0; i < n; ++i) keyed[i] = {total_order_key(values[i]) ^ flip, static_cast<std::uint32_t>(i)};
  // Breaking ties on position makes std::sort, which is not stable, yield the stable order.
  std::sort(keyed.begin(), keyed.end(),
            [](const Keyed& a, const Keyed& b) { return a.key < b.key || (a.key == b.key && a.pos < b.pos); });
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = keyed[i].pos;
  return order;
}

}  // namespace lirn
