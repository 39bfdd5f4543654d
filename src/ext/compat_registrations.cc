// The compatibility family's records, gathered from its three files.
#include <vector>

#include "ext/compat_pair.h"
#include "ext/compat_rolling.h"
#include "ext/compat_sequence.h"
#include "ext/registration_order.h"

namespace lirn {

std::span<const OperatorRegistration> compat_registrations() {
  // Built once, on the first call, by appending rolling, then sequence, then pair records. The
  // returned span stays valid because the vector is a function-local static.
  static const std::vector<OperatorRegistration> records = [] {
    std::vector<OperatorRegistration> all;
    for (auto part : {compat_rolling_records(), compat_sequence_records(), compat_pair_records()})
      all.insert(all.end(), part.begin(), part.end());
    return all;
  }();
  return records;
}

}  // namespace lirn
