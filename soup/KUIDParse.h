#pragma once
// Reading a KUID from any of its text forms. Keywords and the letters of the
// null forms match in either case. Strict mode, for KUIDs a user typed,
// takes only the keyword forms; lenient mode, for soup text, also takes
// "u:c", "<u:c>" and a bare content number of the old numbering. Every text
// not accepted, an absent text, every number out of range and every user
// the binary forms cannot carry (outside -16,777,216 to 16,777,215) give the
// null KUID.

#include <string_view>

#include "foundation/containers/KUID.h"

KUID ParseKUID(const char* text, bool strict);
// The same, and tells apart the null KUID given for a user the binary forms
// cannot carry, which would otherwise name another asset once stored.
KUID ParseKUID(const char* text, bool strict, bool& unpackableUser);
// The forms every writer puts out, "<kuid:U:C>" and "<kuid2:U:C:V>" in lower
// case with plain digits, filling the whole text, and only where they give
// a KUID in either mode: true and that KUID, in one pass. False leaves the
// text to ParseKUID.
bool ParseCommonKUID(std::string_view text, KUID& out);
// True when the KUID's printed form reads back as it in strict mode, so
// every command can name it; the lenient reading of soup text gives some
// that none can ("<kuid:523:oops>" reads as content -1). False for the null
// KUID.
bool IsNameableKUID(const KUID& kuid);
