#pragma once
// Compiling an asset's scripts: the asset's spec is linked with its
// compiled script class. The script runtime sits above this library and
// serves it through KADScriptServices, installed at start-up.

#include <string>

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"

class KorvexBaseSpec;
class ResultsLog;

class KADScriptServices {
 public:
  virtual ~KADScriptServices() = default;
  // Starts the script runtime once; true when it is ready (also later).
  virtual bool InitScriptSystem() = 0;
  // After a failed start-up, a line that says what it could not use and
  // how to mend it (empty when there is nothing to add).
  virtual std::string StartupFailure() const { return {}; }
  // Links the asset's compiled script class to spec and checks it against
  // the asset's kind, posting what goes wrong to log.
  virtual bool LinkCompiledScriptClass(KorvexBaseSpec& spec, ResultsLog& log) = 0;
};

// Installs the script services (null: none); returns the previous ones.
// The caller keeps ownership.
KADScriptServices* KADSetScriptServices(KADScriptServices* services);

// Compiles the scripts of the asset in folder of contentSet. Every failure
// posts one error to log and gives false (a start-up failure a second one,
// from StartupFailure); a link failure the linker reported itself adds
// nothing of its own.
bool KADCompileAsset(const Zun::PString& contentSet, const Zun::FilePath& folder, ResultsLog& log);
