// FactorSession: everything one call needs once its input is split into a Panel.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "data/factor_data.h"
#include "expr/alias.h"
#include "expr/compile_cache.h"
#include "expr/registry.h"
#include "session/panel_extraction.h"
#include "session/session_layout.h"

namespace lirn {

struct SessionConfig {
  std::string time_column = "dt";
  std::string symbol_column = "symbol";
  std::optional<AliasDefinitions> alias_templates;  // absent: no template expansion
  bool single_precision = false;
  bool register_operators = true;  // off: the registry has no rows, no factories and version 0

  static SessionConfig default_config() { return {}; }
};

// The compile side of a session: the registry (the registered operators, then the built-ins), the
// compile cache and the alias templates of one call. A call may compile before its panel exists (to
// gather only the fields its factors read) and hand the compiler on to the session.
class SessionCompiler {
public:
  explicit SessionCompiler(SessionConfig config);
  SessionCompiler(const SessionCompiler&) = delete;
  SessionCompiler& operator=(const SessionCompiler&) = delete;

  // The compiled expression of text, compiled on a miss against the registry and templates.
  Result<CompiledHandle> compile(std::string_view text);

  const SessionConfig config;
  const OperatorRegistry registry;
  CompileCache compile_cache;
  const std::optional<AliasDefinitions> alias_templates;
};

// Built once per call, dropped when it returns. Compiled expressions live in its cache and are shared
// by the instruments and factors of the call, never between calls. The key columns are shared with
// the output, which keeps them alive after the session is gone.
class FactorSession {
public:
  // Takes the panel and the configuration over. Its only failure is the fault "offset overflow" when
  // the instrument names hold more than 2^31 - 1 bytes.
  FactorSession(Panel panel, SessionConfig config);
  // Takes over a compiler that may already hold the call's compiled expressions.
  FactorSession(std::unique_ptr<SessionCompiler> compiler, Panel panel);
  // The same over a gathered panel, whose date-times block becomes the dt column.
  FactorSession(std::unique_ptr<SessionCompiler> compiler, GatheredPanel gathered);
  FactorSession(const FactorSession&) = delete;
  FactorSession& operator=(const FactorSession&) = delete;

  Result<CompiledHandle> compile(std::string_view text) { return compiler_->compile(text); }

private:
  std::unique_ptr<SessionCompiler> compiler_;

public:
  const SessionConfig& config;
  const OperatorRegistry& registry;
  CompileCache& compile_cache;
  const std::optional<AliasDefinitions>& alias_templates;
  const Panel panel;            // the workspace of every evaluation
  const SessionLayout layout;   // instrument order, row offsets, key columns, date groups
};

}  // namespace lirn
