/*
 * Pushes registration nodes onto a lock-free singly linked list with a compare-and-swap loop; the
 * process-wide head lives here.
 */
#include "expr/registration.h"

namespace lirn {

std::atomic<RegistrationNode*> operator_registration_list{nullptr};

void submit_registration(RegistrationNode& node, std::atomic<RegistrationNode*>& list) {
  RegistrationNode* head = list.load(std::memory_order_acquire);
  // A failed or spurious CAS reloads head, so next is rewritten before each retry.
  do {
    node.next = head;
  } while (!list.compare_exchange_weak(head, &node, std::memory_order_release, std::memory_order_acquire));
}

void submit_registration(RegistrationNode& node) { submit_registration(node, operator_registration_list); }

void submit_registrations(std::span<RegistrationNode> nodes) {
  for (RegistrationNode& node : nodes) submit_registration(node);
}

}  // namespace lirn
