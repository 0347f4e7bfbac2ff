#include "foundation/files/CoreConstants.h"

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
  // Seeded per process from the start: temporary names drawn before
  // start-up seeds it again must not be the same in two processes sharing
  // a folder.
  static Zun::Rand* rand = [] {
    auto* made = new Zun::Rand;
    made->Randomise();
    return made;
  }();
  return *rand;
}
