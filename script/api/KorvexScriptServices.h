#pragma once
// The script services the asset database client's compile-asset task calls:
// script-system start-up and the linking of an asset's script class.

#include "assetdb/KADCompileAsset.h"

class KorvexScriptServices final : public KADScriptServices {
 public:
  bool InitScriptSystem() override;
  std::string StartupFailure() const override;
  bool LinkCompiledScriptClass(KorvexBaseSpec& spec, ResultsLog& log) override;
};

// The process's one instance, for start-up to install.
KorvexScriptServices& GetKorvexScriptServices();
