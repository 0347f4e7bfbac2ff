#include "validation/Tag.h"

#include "validation/DataManager.h"
#include "validation/ErrorHandler.h"

namespace DAVLib {

namespace {
int32_t g_liveTags = 0;
}

Tag::Tag() { ++g_liveTags; }

Tag::~Tag() {
  --g_liveTags;
  if (ErrorHandler* handler = ErrorHandler::Instance()) handler->ForgetTag(this);
  if (DataManager* manager = DataManager::Peek()) manager->UnregisterTag(this);
}

int32_t Tag::LiveCount() { return g_liveTags; }

}  // namespace DAVLib
