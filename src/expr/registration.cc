#include "expr/registration.h"

#include <array>
#include <mutex>

namespace lirn {

std::atomic<RegistrationNode*> operator_registration_list{nullptr};

void submit_registration(RegistrationNode& node, std::atomic<RegistrationNode*>& list) {
  RegistrationNode* head = list.load(std::memory_order_acquire);
  do {
    node.next = head;
  } while (!list.compare_exchange_weak(head, &node, std::memory_order_release, std::memory_order_acquire));
}

void submit_registration(RegistrationNode& node) { submit_registration(node, operator_registration_list); }

void submit_registrations(std::span<RegistrationNode> nodes) {
  for (RegistrationNode& node : nodes) submit_registration(node);
}

namespace {

using FamilyRegistrar = void (*)();

// The operator families, in registration order. Each family defines its registrar beside its
// operators and is added here by name.
constexpr std::array<FamilyRegistrar, 0> kFamilies{};

}  // namespace

void register_operator_families() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (FamilyRegistrar family : kFamilies) family();
  });
}

}  // namespace lirn
