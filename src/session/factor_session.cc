#include "session/factor_session.h"

#include <utility>

#include "ext/registration_order.h"

namespace lirn {

namespace {
OperatorRegistry session_registry(bool register_operators) {
  if (register_operators) register_extension_operators();
  return OperatorRegistry::build(register_operators);
}
}  // namespace

FactorSession::FactorSession(Panel panel_in, SessionConfig config_in)
    : config(std::move(config_in)),
      registry(session_registry(config.register_operators)),
      alias_templates(config.alias_templates),
      panel(std::move(panel_in)),
      layout(panel) {}

Result<CompiledHandle> FactorSession::compile(std::string_view text) {
  return compile_cached(compile_cache, registry, alias_templates ? &*alias_templates : nullptr, text);
}

}  // namespace lirn
