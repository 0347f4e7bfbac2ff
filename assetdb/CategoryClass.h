#pragma once
// Category-class lists and expressions, and the kind look-ups over the
// category tables.
//
// A code list is codes joined by ";" ("TR;TV;LOC"); empty codes are skipped
// and a "|" ends the list. An expression is alternatives joined by "|", each
// a run of terms joined by ";", a term negated by a leading "-". Codes
// compare byte for byte, case included.

#include <cstdint>

#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"

class TDBTagHandle;

// Whether the list holds the term (or, for "-term", does not).
bool MatchCategoryTerm(const char* list, const char* term);
// Whether the list satisfies the expression; a null or empty expression
// matches any list.
bool MatchCategoryClassExpression(const char* expression, const char* list);
// The characters before the first ";", "|" or end; null gives "".
Zun::String FirstCategoryTerm(const char* text);
// Appends the first term of term, after a ";" when text is not empty.
void AppendCategoryTerm(Zun::String& text, const char* term);
// result = base followed by each term of added as "#TERM", each at most once.
void MergeCategoryCodes(Zun::String& result, const char* base, const char* added);

// The class of an old two-letter category code for an asset kind (both
// case-blind; an empty kind on either side matches any); "" when no row has it.
Zun::String LookupAssetKindClass(const char* kind, const char* code);
// The class of a kind and qualifier (both lower-cased first); "" when no row
// applies.
Zun::String LookupKindCategoryCodes(const Zun::PString& kind, const Zun::PString& qualifier);

// The build number an asset configuration asks for.
float GetAssetKorvexBuild(const TDBTagHandle& config);

// A copy with every "_" made a space.
Zun::String PrettifyAssetName(const Zun::String& text);
// The length (0, 1 or 3) of a quotation mark at p. n is the bytes available:
// positive looking forward from p, negative looking backward with p on the
// mark's last byte.
int QuoteMarkLength(const uint8_t* p, int n);
