#include "session/factor_session.h"

#include <utility>

namespace lirn {

FactorSession::FactorSession(Panel panel_in, SessionConfig config_in)
    : config(std::move(config_in)),
      registry(OperatorRegistry::build(config.register_operators)),
      alias_templates(config.alias_templates),
      panel(std::move(panel_in)),
      layout(panel) {}

Result<CompiledHandle> FactorSession::compile(std::string_view text) {
  return compile_cached(compile_cache, registry, alias_templates ? &*alias_templates : nullptr, text);
}

}  // namespace lirn
