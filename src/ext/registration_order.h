// The one order in which the registered operators enter the catalogue, and the registrar that keeps it.
#pragma once
#include <cstddef>
#include <span>
#include <string_view>

#include "expr/registration.h"

namespace lirn {

// Every registered operator's name, in the order the registrar pushes them (so the catalogue lists
// them in reverse: the last name first).
std::span<const std::string_view> registration_order();

// The records of one operator family, each family defining its function beside its operators.
using FamilyRecords = std::span<const OperatorRegistration> (*)();

// One function per family; a family that has its operators lists its function in the table of
// registration_order.cc.
std::span<const OperatorRegistration> foundation_registrations();
std::span<const OperatorRegistration> ts_norm_registrations();
std::span<const OperatorRegistration> event_registrations();
std::span<const OperatorRegistration> compat_registrations();
std::span<const OperatorRegistration> talib_multi_registrations();
std::span<const OperatorRegistration> talib_overlap_registrations();
std::span<const OperatorRegistration> talib_momentum_registrations();
std::span<const OperatorRegistration> talib_dm_registrations();
std::span<const OperatorRegistration> talib_oscillator_registrations();
std::span<const OperatorRegistration> talib_volume_registrations();
std::span<const OperatorRegistration> talib_statistic_registrations();
std::span<const OperatorRegistration> technical_registrations();

// The families listed in the table (absent ones left out).
std::span<const FamilyRecords> operator_families();

// Pushes every family's records onto the process-wide list in registration_order(), once per
// process (later calls do nothing). Called explicitly by module import and before a session builds
// its registry, so neither dead-stripping nor static-init order can change the catalogue. A record
// whose name is not in the order, or a name given by two records, is an internal fault.
void register_extension_operators();

}  // namespace lirn
