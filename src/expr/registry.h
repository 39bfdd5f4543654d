// OperatorRegistry: the catalogue rows and the key-to-factory map that a session builds from the registrations.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "expr/operator.h"
#include "expr/registration.h"

namespace lirn {

// One catalogue row.
struct OperatorInfo {
  std::string name;
  std::string type;
  std::string category;
  std::string desc;
  bool operator==(const OperatorInfo&) const = default;
};

// The part of a name after its last '.', lower-cased by the full Unicode mapping.
std::string operator_key(std::string_view name);

class OperatorRegistry {
public:
  // An empty registry when `register_operators` is off (no built-in rows either); otherwise the
  // registered operators newest first, then the built-in rows.
  static OperatorRegistry build(bool register_operators);
  // As build(true), walking the list that starts at `head`.
  static OperatorRegistry from_list(const RegistrationNode* head);

  // The factory registered under the key of `name`, or null.
  OperatorFactory get_factory(std::string_view name) const;

  std::vector<OperatorInfo> infos;
  std::unordered_map<std::string, OperatorFactory> factories;
  std::uint64_t version = 0;  // number of registrations walked
};

}  // namespace lirn
