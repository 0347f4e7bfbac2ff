#pragma once

// Handle conventions for pooled strings and engine texts, under the names the
// rest of the program uses. A null handle reads as the empty text.

#include <cstddef>
#include <cstdint>

#include "platform/zun/standard/AnsiString.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"

void PStringCopy(Zun::PString& target, const Zun::PString& source);
// Releases the old entry, then takes a reference to the new one.
void PStringAssign(Zun::PString& target, const Zun::PString& source);
void PStringAssignCString(Zun::PString& target, const char* text);
Zun::PString PStringFromCString(const char* text);
// At most n leading characters of text.
Zun::PString CreatePStringFromPrefix(const char* text, size_t n);
uint32_t PStringLength(const Zun::PString& s);
// Null for the null handle.
const char* GetPStringChars(const Zun::PString& s);
void PStringToLowerInPlace(Zun::PString& s);
// Cuts the text at a character position when the position lies inside it.
void TruncatePString(Zun::PString& s, uint32_t position);
void PStringCutAt(Zun::PString& s, uint32_t position);
// A new string: the first text followed by the second.
Zun::PString PStringConcat(const Zun::PString& first, const Zun::PString& second);
Zun::PString StringConcat(const Zun::PString& first, const char* text);
void ReleasePString(Zun::PString& s);
void ReleasePStringHandle(Zun::PString* s);
// Releases the second, then the first.
void ReleasePStringPair(Zun::PString& first, Zun::PString& second);

Zun::String StringFromCString(const char* text);
Zun::String StringCopyConstruct(const Zun::String& source);
Zun::AnsiString AnsiStringPlusCString(const Zun::AnsiString& text, const char* tail);
Zun::AnsiString AnsiStringConcat(const Zun::AnsiString& first, const Zun::AnsiString& second);
