// Static registration records of registered operators and the process-wide list that collects them.
#pragma once
#include <atomic>
#include <span>
#include <string_view>

#include "expr/operator.h"

namespace lirn {

// The immutable record of one registered operator; lives for the whole process.
struct OperatorRegistration {
  std::string_view name;      // as listed, e.g. "TSVwap" (a dotted prefix is allowed)
  OperatorFactory factory;
  std::string_view type;      // "ts", "cs", "pair" or "talib"
  std::string_view category;  // "overlap", "momentum", "statistic", ...
  std::string_view desc;      // "Call($x, n): text"
};

// One link of the registration list. `next` is written once, when the node is pushed.
struct RegistrationNode {
  const OperatorRegistration* registration = nullptr;
  RegistrationNode* next = nullptr;
};

// Head of the process-wide list; null until the first push. Holds the nodes newest first.
extern std::atomic<RegistrationNode*> operator_registration_list;

// Lock-free push of `node` onto the head of `list` (the process-wide list by default).
void submit_registration(RegistrationNode& node);
void submit_registration(RegistrationNode& node, std::atomic<RegistrationNode*>& list);

// Pushes every node of a family's static table, in table order.
void submit_registrations(std::span<RegistrationNode> nodes);

}  // namespace lirn
