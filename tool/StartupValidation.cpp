#include "tool/StartupValidation.h"

#include "assetdb/ValidateAssetTask.h"
#include "tool/StartupContext.h"
#include "validation/DataManager.h"
#include "validation/ErrorHandler.h"
#include "validation/Validator.h"

void StartupValidation::CreateErrorHandler() { DAVLib::ErrorHandler::Create(); }

// The command host's validation requests reach the validator while its
// data manager exists: from before the database opens until shut-down.
bool StartupValidation::CreateDataManager(const std::string& definitionFolder) {
  if (!DAVLib::DataManager::Create(definitionFolder.c_str())) return false;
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

void StartupValidation::RegisterKorvexBumpVertexType() { DAVLib::DataManager::RegisterKorvexBumpVertexType(); }

void StartupValidation::ReleaseKorvexBumpVertexTypes() { DAVLib::DataManager::ReleaseKorvexBumpVertexTypes(); }

// A request arriving after this answers false instead of finding no data
// manager.
void StartupValidation::DestroyDataManager() {
  SetAssetValidation(nullptr);
  DAVLib::DataManager::Destroy();
}

void StartupValidation::DestroyErrorHandler() { DAVLib::ErrorHandler::Destroy(); }

StartupValidation& GetStartupValidation() {
  static StartupValidation validation;
  return validation;
}
