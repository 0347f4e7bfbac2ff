#include "validation/Keywords.h"

namespace DAVLib {

namespace {

#define DAV_KEYWORD_POINTER(member, text) &Keywords::member,
constexpr Zun::PString Keywords::*kMembers[] = {DAV_KEYWORD_LIST(DAV_KEYWORD_POINTER)};
#undef DAV_KEYWORD_POINTER

#define DAV_KEYWORD_TEXT(member, text) text,
constexpr const char* kTexts[] = {DAV_KEYWORD_LIST(DAV_KEYWORD_TEXT)};
#undef DAV_KEYWORD_TEXT

static_assert(sizeof(kMembers) / sizeof(kMembers[0]) == sizeof(kTexts) / sizeof(kTexts[0]));

}  // namespace

const size_t Keywords::kCount = sizeof(kTexts) / sizeof(kTexts[0]);

const Zun::PString& Keywords::At(size_t i) const { return this->*kMembers[i]; }

const char* Keywords::TextAt(size_t i) { return kTexts[i]; }

const Keywords& GetKeywords() {
  // Members are made in declaration order; never destroyed, as the handles
  // may be read by objects that outlive main.
  static const Keywords* keywords = new Keywords;
  return *keywords;
}

}  // namespace DAVLib
