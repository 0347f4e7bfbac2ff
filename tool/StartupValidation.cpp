#include "tool/StartupValidation.h"

#include "tool/StartupContext.h"
#include "validation/DataManager.h"
#include "validation/ErrorHandler.h"

void StartupValidation::CreateErrorHandler() { DAVLib::ErrorHandler::Create(); }

bool StartupValidation::CreateDataManager(const std::string& definitionFolder) {
  return DAVLib::DataManager::Create(definitionFolder.c_str());
}

bool StartupValidation::AttachEngine(const StartupContext& context) {
  DAVLib::EngineContext engine;
  engine.resourceSystem = context.resourceSystem;
  engine.renderKernel = context.renderKernel;
  engine.os = context.os;
  return DAVLib::DataManager::Instance()->Initialise(engine);
}

// The program's material types and render caches are not in this build
// yet: there is nothing to register with the engine, nor to release.
void StartupValidation::RegisterKorvexBumpVertexType() {}

void StartupValidation::ReleaseKorvexBumpVertexTypes() {}

void StartupValidation::DestroyDataManager() { DAVLib::DataManager::Destroy(); }

void StartupValidation::DestroyErrorHandler() { DAVLib::ErrorHandler::Destroy(); }

StartupValidation& GetStartupValidation() {
  static StartupValidation validation;
  return validation;
}
