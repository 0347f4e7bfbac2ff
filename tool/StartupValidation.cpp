#include "tool/StartupValidation.h"

#include <memory>

#include "assetdb/KADCompileAsset.h"
#include "assetdb/KADRequests.h"
#include "assetdb/ValidateAssetTask.h"
#include "commandline/ResultsLog.h"
#include "tool/StartupContext.h"
#include "validation/DataManager.h"
#include "validation/ErrorHandler.h"
#include "validation/Validator.h"

namespace {

// The validator's view of the asset database: folders are found in the
// installation's content sets, assets by KUID through the daemon, and
// scripts compiled by the asset-database client.
class DatabaseAssetAccess : public DAVLib::ValidatorAssetAccess {
 public:
  bool CompileAsset(ResultsLog* log, const Zun::PString& archive, const Zun::FilePath& folder) override {
    ResultsLog discarded;
    return KADCompileAsset(archive, folder, log ? *log : discarded);
  }
  bool LocateAsset(const KUID& kuid, ResultsLog*, Zun::PString& archive, Zun::FilePath& folder) override {
    std::unique_ptr<KADOpenAssetHandle> handle = KADOpenAsset(kuid, false);
    if (!handle) return false;
    const bool found = KADGetOpenAssetPath(*handle, archive, folder);
    KADCloseAndDeleteAsset(handle);
    return found;
  }
};

DatabaseAssetAccess& AssetAccess() {
  static DatabaseAssetAccess access;
  return access;
}

}  // namespace

void StartupValidation::CreateErrorHandler() { DAVLib::ErrorHandler::Create(); }

// The command host's validation requests reach the validator while its
// data manager exists: from before the database opens until shut-down.
bool StartupValidation::CreateDataManager(const std::string& definitionFolder) {
  if (!DAVLib::DataManager::Create(definitionFolder.c_str())) return false;
  DAVLib::SetValidatorAssetAccess(&AssetAccess());
  SetAssetValidation(&DAVLib::ValidateAssetConfig);
  return true;
}

bool StartupValidation::AttachEngine(const StartupContext& context) {
  DAVLib::EngineContext engine;
  engine.resourceSystem = context.resourceSystem;
  engine.renderKernel = context.renderKernel;
  engine.os = context.os;
  return DAVLib::DataManager::Instance()->Initialise(engine);
}

// Made when the checks first need the render kernel: most commands never do.
void StartupValidation::RegisterKorvexBumpVertexType() {
  DAVLib::DataManager::RegisterKorvexBumpVertexTypeWhenNeeded();
}

void StartupValidation::ReleaseKorvexBumpVertexTypes() { DAVLib::DataManager::ReleaseKorvexBumpVertexTypes(); }

// A request arriving after this answers false instead of finding no data
// manager.
void StartupValidation::DestroyDataManager() {
  SetAssetValidation(nullptr);
  DAVLib::SetValidatorAssetAccess(nullptr);
  DAVLib::DataManager::Destroy();
}

void StartupValidation::DestroyErrorHandler() { DAVLib::ErrorHandler::Destroy(); }

StartupValidation& GetStartupValidation() {
  static StartupValidation validation;
  return validation;
}
