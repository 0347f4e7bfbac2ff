/*
 * Wraps the pooled string and engine text classes in free functions. The functions that cut or
 * join pooled strings pass the handle's entry to PStringCache and wrap the entry it returns with
 * PString::Adopt, while the AnsiString ones append to a local copy and leave their arguments
 * unchanged.
 */
#include "foundation/containers/PStringHelpers.h"

#include <cstring>

using Zun::PString;
using Zun::PStringCache;

void PStringCopy(PString& target, const PString& source) { target = source; }

void PStringAssign(PString& target, const PString& source) {
  // The test comes before the Reset because source may be target itself, which would then be
  // emptied before it is copied.
  if (target == source) return;
  target.Reset();
  target = source;
}

void PStringAssignCString(PString& target, const char* text) { target.Assign(text); }

PString PStringFromCString(const char* text) { return PString(text); }

PString CreatePStringFromPrefix(const char* text, size_t n) { return PString(text, n); }

uint32_t PStringLength(const PString& s) { return s.Length(); }

const char* GetPStringChars(const PString& s) { return s.IsNull() ? nullptr : s.c_str(); }

void PStringToLowerInPlace(PString& s) { s = s.ToLower(); }

void TruncatePString(PString& s, uint32_t position) {
  if (position >= s.Length()) return;
  // Deletes from position to the end: with length 10 and position 4, the last 6 characters go. The
  // early return keeps the subtraction from wrapping.
  s = PString::Adopt(PStringCache::Delete(s.Entry(), position, s.Length() - position));
}

void PStringCutAt(PString& s, uint32_t position) { TruncatePString(s, position); }

PString PStringConcat(const PString& first, const PString& second) {
  // Inserting at the first text's length puts the second text right after it.
  return PString::Adopt(PStringCache::Insert(first.Entry(), first.Length(), second.c_str()));
}

PString StringConcat(const PString& first, const char* text) {
  return PString::Adopt(PStringCache::Insert(first.Entry(), first.Length(), text ? text : ""));
}

void ReleasePString(PString& s) { s.Reset(); }

// Takes a pointer, so a null one is accepted and ignored.
void ReleasePStringHandle(PString* s) {
  if (s) s->Reset();
}

void ReleasePStringPair(PString& first, PString& second) {
  second.Reset();
  first.Reset();
}

Zun::String StringFromCString(const char* text) { return Zun::String(text ? text : ""); }

Zun::String StringCopyConstruct(const Zun::String& source) { return Zun::String(source); }

Zun::AnsiString AnsiStringPlusCString(const Zun::AnsiString& text, const char* tail) {
  Zun::AnsiString result(text);
  result.Append(tail ? tail : "");
  return result;
}

Zun::AnsiString AnsiStringConcat(const Zun::AnsiString& first, const Zun::AnsiString& second) {
  Zun::AnsiString result(first);
  result.Append(second.c_str(), second.Length());
  return result;
}
