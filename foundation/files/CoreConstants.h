#pragma once
// Process-wide values the whole program shares, made on first use.

#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"

namespace Zun {
class Rand;
}

// Returned by getters that have nothing to return.
const Zun::PString& EmptyPString();
const Zun::String& EmptyString();

// Interned keywords: texts read as boolean true ("true", "1", "t"), the text
// of an unset KUID ("<NULL>") and the results-log message names.
struct CoreKeywords {
  Zun::PString trueWord{"true"};
  Zun::PString one{"1"};
  Zun::PString t{"t"};
  Zun::PString nullKUID{"<NULL>"};
  Zun::PString listUpdated{"list-updated"};
  Zun::PString listDestroyed{"list-destroyed"};
};
const CoreKeywords& GetCoreKeywords();

// The program's random generator (default seed until someone seeds it).
Zun::Rand& GlobalRand();
