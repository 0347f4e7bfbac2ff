/*
 * Adapts the script service interface to the free start-up and linking functions; the leading ::
 * keeps same-named methods from calling themselves, and one static instance serves callers.
 */
#include "script/api/KorvexScriptServices.h"

#include "script/api/KorvexScriptSystem.h"
#include "script/api/KorvexSpecScripts.h"

bool KorvexScriptServices::InitScriptSystem() { return ::InitScriptSystem(); }

std::string KorvexScriptServices::StartupFailure() const { return ScriptSystemFailure(); }

bool KorvexScriptServices::LinkCompiledScriptClass(KorvexBaseSpec& spec, ResultsLog& log) {
  return ::LinkCompiledScriptClass(spec, log);
}

KorvexScriptServices& GetKorvexScriptServices() {
  static KorvexScriptServices services;
  return services;
}
