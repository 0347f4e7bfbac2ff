#include "assetdb/ValidateAssetTask.h"

#include <atomic>

namespace {

std::atomic<AssetValidation> g_validation{nullptr};

}  // namespace

AssetValidation SetAssetValidation(AssetValidation validation) { return g_validation.exchange(validation); }

void ValidateAssetTask::Run(uintptr_t) {
  // The validation may be handed copies only: the record stays the
  // caller's to read while the copies are in use.
  const Zun::FilePath folder(m_folder);
  const Zun::PString location(m_location);
  const AssetValidation validation = g_validation.load();
  m_result = validation ? validation(&m_log, location, folder) : false;
}

void AssignPStringFromText(Zun::PString& field, const char* text) { field = text ? Zun::PString(text) : Zun::PString(); }
