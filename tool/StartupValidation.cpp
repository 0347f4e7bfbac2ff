#include "tool/StartupValidation.h"

void StartupValidation::CreateErrorHandler() {}

bool StartupValidation::CreateDataManager(const std::string& definitionFolder) {
  m_definitionFolder = definitionFolder;
  return true;
}

bool StartupValidation::AttachEngine(const StartupContext&) { return true; }

void StartupValidation::RegisterKorvexBumpVertexType() {}

void StartupValidation::ReleaseKorvexBumpVertexTypes() {}

void StartupValidation::DestroyDataManager() { m_definitionFolder.clear(); }

void StartupValidation::DestroyErrorHandler() {}

namespace {

StartupValidation* g_installed = nullptr;

}  // namespace

StartupValidation& GetStartupValidation() {
  static StartupValidation plain;
  return g_installed ? *g_installed : plain;
}

void SetStartupValidation(StartupValidation* validation) { g_installed = validation; }
