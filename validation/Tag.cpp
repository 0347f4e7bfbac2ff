#include "validation/Tag.h"

#include "validation/DataManager.h"
#include "validation/ErrorHandler.h"
#include "validation/Keywords.h"

namespace DAVLib {

namespace {
int32_t g_liveTags = 0;
}

Tag::Tag() { ++g_liveTags; }

Tag::~Tag() {
  --g_liveTags;
  if (ErrorHandler* handler = ErrorHandler::Instance()) handler->ForgetTag(this);
  if (DataManager* manager = DataManager::Peek()) manager->UnregisterTag(this);
  owner = nullptr;
}

int32_t Tag::LiveCount() { return g_liveTags; }

void Tag::ReadRules(const TDBTagHandle& definition) {
  const TDBTagHandle validation = definition.GetContainer(GetKeywords().validation);
  if (validation.IsNull()) return;
  size_t registrySize = 0;
  const TagRuleEntry* registry = GetTagRuleRegistry(registrySize);
  const uint32_t count = validation->CountChildren();
  for (uint32_t i = 0; i < count; ++i) {
    Zun::PString keyword;
    TDBTagHandle entry;
    if (!validation->GetChildAt(static_cast<int32_t>(i), keyword, entry)) break;
    // Every entry of the registry is compared, so a keyword listed twice
    // there would attach twice.
    for (size_t r = 0; r < registrySize; ++r) {
      if (registry[r].keyword == keyword) AddRule(registry[r].function, validation.GetContainer(keyword));
    }
  }
}

void Tag::AddRule(TagRuleFunction rule, const TDBTagHandle& parameters) {
  m_rules.push_back(rule);
  m_ruleParameters.push_back(parameters);
}

bool Tag::RunRules() {
  bool ok = true;
  for (size_t i = 0; i < m_rules.size(); ++i) {
    if (!m_rules[i](this, &m_ruleParameters[i])) ok = false;
  }
  return ok;
}

}  // namespace DAVLib
