/*
 * Builds an OperatorRegistry by walking the registration list from its head, then appending the
 * built-in catalogue rows; factories are keyed by the lower-cased part of a name after its last
 * dot.
 */
#include "expr/registry.h"

#include "common/unicode.h"
#include "expr/builtin_catalogue.h"

namespace lirn {

std::string operator_key(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return to_lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

OperatorRegistry OperatorRegistry::build(bool register_operators) {
  if (!register_operators) return {};
  return from_list(operator_registration_list.load(std::memory_order_acquire));
}

OperatorRegistry OperatorRegistry::from_list(const RegistrationNode* head) {
  OperatorRegistry reg;
  for (const RegistrationNode* node = head; node != nullptr; node = node->next) {
    const OperatorRegistration& r = *node->registration;
    // The walk runs newest first and each insert overwrites, so for a repeated key the oldest
    // registration's factory remains, while infos keeps a row for each.
    reg.factories.insert_or_assign(operator_key(r.name), r.factory);
    reg.infos.push_back({std::string(r.name), std::string(r.type), std::string(r.category), std::string(r.desc)});
    ++reg.version;
  }
  for (const CatalogueRow& row : builtin_catalogue()) {
    reg.infos.push_back({std::string(row.name), std::string(row.type), std::string(row.category), std::string(row.desc)});
  }
  return reg;
}

OperatorFactory OperatorRegistry::get_factory(std::string_view name) const {
  auto it = factories.find(operator_key(name));
  return it == factories.end() ? nullptr : it->second;
}

}  // namespace lirn
