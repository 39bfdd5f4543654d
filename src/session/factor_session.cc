/*
 * Builds the compile side of a call, then lets a session take it over together with its panel. The
 * session's reference members point into the compiler it owns, so they stay valid only while the
 * session holds it.
 */
#include "session/factor_session.h"

#include <utility>

#include "ext/registration_order.h"

namespace lirn {

namespace {
OperatorRegistry session_registry(bool register_operators) {
  // Extension operators are registered before the registry is built, so the build can include
  // them.
  if (register_operators) register_extension_operators();
  return OperatorRegistry::build(register_operators);
}
}  // namespace

SessionCompiler::SessionCompiler(SessionConfig config_in)
    : config(std::move(config_in)),
      registry(session_registry(config.register_operators)),
      alias_templates(config.alias_templates) {}

Result<CompiledHandle> SessionCompiler::compile(std::string_view text) {
  return compile_cached(compile_cache, registry, alias_templates ? &*alias_templates : nullptr, text);
}

FactorSession::FactorSession(Panel panel_in, SessionConfig config_in)
    : FactorSession(std::make_unique<SessionCompiler>(std::move(config_in)), std::move(panel_in)) {}

// compiler_ is declared before the reference members, so it is moved in before they bind to its
// fields.
FactorSession::FactorSession(std::unique_ptr<SessionCompiler> compiler, Panel panel_in)
    : compiler_(std::move(compiler)),
      config(compiler_->config),
      registry(compiler_->registry),
      compile_cache(compiler_->compile_cache),
      alias_templates(compiler_->alias_templates),
      panel(std::move(panel_in)),
      layout(panel) {}

// The layout is built from the gathered parts, not from the panel, so its date-times become the dt
// column.
FactorSession::FactorSession(std::unique_ptr<SessionCompiler> compiler, GatheredPanel gathered)
    : compiler_(std::move(compiler)),
      config(compiler_->config),
      registry(compiler_->registry),
      compile_cache(compiler_->compile_cache),
      alias_templates(compiler_->alias_templates),
      panel(std::move(gathered.panel)),
      layout(gathered.in_order, std::move(gathered.dt), std::move(gathered.symbol_keys)) {}

}  // namespace lirn
