#include "assetdb/CategoryClass.h"

#include <cstring>
#include <vector>

#include "assetdb/AssetConfigKeys.h"
#include "assetdb/CategoryTables.h"
#include "foundation/files/TextUtilities.h"
#include "platform/zun/standard/TextFormat.h"
#include "soup/TDBTagHandle.h"

namespace {

// Bytes of the term or code that starts at p.
size_t TermLength(const char* p) { return std::strcspn(p, ";|"); }

bool IsEmptyText(const char* text) { return !text || *text == '\0'; }

// The kind table with its kinds and qualifiers interned, so rows are found
// by handle identity.
struct InternedKindRow {
  Zun::PString kind;
  Zun::PString qualifier;
  const char* categoryClass;
};

const std::vector<InternedKindRow>& InternedKindRows() {
  static const std::vector<InternedKindRow>* rows = [] {
    auto* made = new std::vector<InternedKindRow>;
    for (const KindCategoryClassRow& row : KindCategoryClassTable) {
      if (IsEmptyText(row.kind)) break;
      made->push_back({Zun::PString(row.kind), Zun::PString(row.qualifier), row.categoryClass});
    }
    return made;
  }();
  return *rows;
}

}  // namespace

bool MatchCategoryTerm(const char* list, const char* term) {
  if (term && *term == '-') return !MatchCategoryTerm(list, term + 1);
  if (!list || !term || *term == '\0' || *term == '|' || *list == '\0') return false;
  const size_t termLength = TermLength(term);
  const char* p = list;
  while (*p != '\0' && *p != '|') {
    if (*p == ';') {
      ++p;
      continue;
    }
    const size_t codeLength = TermLength(p);
    if (codeLength == termLength && std::memcmp(p, term, termLength) == 0) return true;
    p += codeLength;
  }
  return false;
}

bool MatchCategoryClassExpression(const char* expression, const char* list) {
  if (!expression) return true;
  const char* p = expression;
  for (;;) {
    if (*p == '\0' || *p == '|') return true;
    bool matched = true;
    while (*p != '\0' && *p != '|') {
      if (!MatchCategoryTerm(list, p)) {
        matched = false;
        break;
      }
      p += TermLength(p);
      while (*p == ';') ++p;
    }
    if (matched) return true;
    const char* bar = std::strchr(p, '|');
    if (!bar || bar[1] == '\0') return false;
    p = bar + 1;
  }
}

Zun::String FirstCategoryTerm(const char* text) {
  if (!text) return Zun::String();
  return Zun::String(text, TermLength(text));
}

void AppendCategoryTerm(Zun::String& text, const char* term) {
  if (IsEmptyText(term) || *term == ';' || *term == '|') return;
  if (!text.IsEmpty()) text.Append(';');
  text.Append(term, TermLength(term));
}

void MergeCategoryCodes(Zun::String& result, const char* base, const char* added) {
  result = base ? base : "";
  if (IsEmptyText(added)) return;
  const char* p = added;
  while (*p != '\0') {
    // A "|" is stepped over like a ";": otherwise a term list holding one
    // would never move past it.
    if (*p == ';' || *p == '|') {
      ++p;
      continue;
    }
    Zun::String candidate("#");
    candidate += FirstCategoryTerm(p);
    if (!MatchCategoryTerm(result.c_str(), candidate.c_str())) AppendCategoryTerm(result, candidate.c_str());
    p += TermLength(p);
  }
}

Zun::String LookupAssetKindClass(const char* kind, const char* code) {
  const char* givenKind = kind ? kind : "";
  const char* givenCode = code ? code : "";
  for (const KindCodeCategoryClassRow& row : KindCodeCategoryClassTable) {
    if (IsEmptyText(row.categoryClass)) break;
    if (*givenKind != '\0' && *row.kind != '\0' && Zun::CompareNoCase(givenKind, row.kind) != 0) continue;
    if (Zun::CompareNoCase(givenCode, row.code) == 0) return Zun::String(row.categoryClass);
  }
  return Zun::String();
}

Zun::String LookupKindCategoryCodes(const Zun::PString& kind, const Zun::PString& qualifier) {
  Zun::PString lowerKind = kind;
  Zun::PString lowerQualifier = qualifier;
  PStringToLowerASCII(lowerKind);
  PStringToLowerASCII(lowerQualifier);
  for (const InternedKindRow& row : InternedKindRows()) {
    if (row.kind != lowerKind) continue;
    if (row.qualifier.IsEmpty() || MatchCategoryClassExpression(row.qualifier.c_str(), lowerQualifier.c_str()))
      return Zun::String(row.categoryClass);
  }
  return Zun::String();
}

float GetAssetKorvexBuild(const TDBTagHandle& config) {
  const AssetConfigKeys& keys = GetAssetConfigKeys();
  const float build = config.GetFloat(keys.korvexBuild, 0.0f);
  // Written so that a value that is not a number fails the test.
  if (build >= 1.0f && build < 100.0f) return build + 0.005f;
  if (config.HasTag(keys.meshTable) || config.HasTag(keys.className) || config.HasTag(keys.scriptClass)) return 2.0f;
  return 1.3f;
}

Zun::String PrettifyAssetName(const Zun::String& text) {
  Zun::String result(text);
  char* d = result.Data();
  for (size_t i = 0; i < result.Length(); ++i)
    if (d[i] == '_') d[i] = ' ';
  return result;
}

int QuoteMarkLength(const uint8_t* p, int n) {
  if (n == 0 || !p) return 0;
  const uint8_t c = p[0];
  if (c == 0x27 || c == 0x22) return 1;
  if (c >= 0x91 && c <= 0x94) {
    if ((n > 1 && p[1] < 0x80) || (n < -1 && p[-1] < 0x80)) return 1;
  }
  if (n >= 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0x98 || p[2] == 0x9C)) return 3;
  if (n <= -3 && p[-2] == 0xE2 && p[-1] == 0x80 && (p[0] == 0x99 || p[0] == 0x9D)) return 3;
  return 0;
}
