#include "foundation/CoreConstants.h"

#include "platform/zun/standard/Rand.h"

// Each lives until the process ends: static objects may use them during exit.

const Zun::PString& EmptyPString() {
  static const Zun::PString* empty = new Zun::PString;
  return *empty;
}

const Zun::String& EmptyString() {
  static const Zun::String* empty = new Zun::String;
  return *empty;
}

const CoreKeywords& GetCoreKeywords() {
  static const CoreKeywords* keywords = new CoreKeywords;
  return *keywords;
}

Zun::Rand& GlobalRand() {
  static Zun::Rand* rand = new Zun::Rand;
  return *rand;
}
