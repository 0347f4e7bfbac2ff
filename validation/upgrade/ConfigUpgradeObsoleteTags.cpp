// The last stage of the upgrade: tags build 2.9 no longer knows, tags under
// their old names, and the debris of text configurations in which an
// unquoted description or comment was read word by word as tag names and
// values. All names here are top-level tags of the configuration.

#include <cstring>
#include <iterator>
#include <vector>

#include "soup/TDBTagHandle.h"
#include "validation/DataManager.h"
#include "validation/Keywords.h"
#include "validation/SoupChildren.h"
#include "validation/upgrade/ConfigUpgrade.h"

namespace DAVLib {

namespace {

using Zun::PString;

constexpr const char* kObsoleteTags[] = {
    ";",           "\"",      "rem",     "licence", "disclaimer:", "licence:",   "licence:-", "name-ru",
    "name-es",     "name-fr", "name-pl", "name-de", "name-it",     "name-cz",    "name-cn",   "name-nl",
    "name-hu",     "origin",  "objremarks", "origregion", "orgname", "origname", "mirel",    "company",
    "korvex",      "korvex_build", "train-build", "version", "obsolete",
};

constexpr const char* kStrayWords[] = {
    "by",  "you",   "this",  "the",  "these", "-",         "all",  "copyright", "use", "have", "check", "only",
    "keep", "for",  "in",    "alternate", "feel", "no", "contact", "created",   "//",  ";",    "*",
};

void RemoveAll(TDBTagHandle& soup, const char* const* names, size_t count) {
  for (size_t i = 0; i < count; ++i) soup.RemoveTag(PString(names[i]));
}

// The old name's value moves to the current name; replace says whether an
// existing current value gives way. The old tag goes either way, even one
// written without a value.
void MoveToCurrentName(TDBTagHandle& soup, const char* oldName, const PString& currentName, bool replace) {
  const PString old(oldName);
  if (soup.HasTag(old) && (replace || !soup.HasTag(currentName))) soup.SetString(currentName, soup.GetString(old));
  soup.RemoveTag(old);
}

bool IsImpossibleTagName(const char* name) {
  if (std::strpbrk(name, "\"'{}")) return true;
  if (name[std::strspn(name, "_")] == '\0') return true;
  return name[std::strspn(name, "0123456789")] == '\0';
}

// Removes, from the last child to the first, every one doomed names.
template <typename Doomed>
void RemoveFromLast(TDBTagHandle& soup, Doomed doomed) {
  if (soup.IsNull()) return;
  for (int32_t i = static_cast<int32_t>(soup->CountChildren()) - 1; i >= 0; --i) {
    PString name;
    TDBTagHandle child;
    if (!soup->GetChildAt(i, name, child)) continue;
    if (doomed(name)) soup->RemoveChild(child);
  }
}

}  // namespace

bool IsTopLevelTag(const PString& name) {
  const Keywords& k = GetKeywords();
  bool found = false;
  ForEachChildContainer(DataManager::Instance()->GetDefinitions(), [&](const PString&, TDBTagHandle& entry) {
    if (found || entry.GetInt(k.topLevel, 0) == 0) return;
    TDBTagHandle possibilities = entry.GetContainer(k.subpossibilities);
    ForEachChild(possibilities, [&](const PString& child, const TDBTagHandle&) { found = found || child == name; });
  });
  return found;
}

void RemoveDescriptionStrayTags(TDBTagHandle& soup) {
  const Keywords& k = GetKeywords();
  std::vector<PString> doomed;
  bool afterDescription = false;
  ForEachChild(soup, [&](const PString& name, const TDBTagHandle& child) {
    if (!afterDescription) {
      afterDescription = name == k.description;
      return;
    }
    const bool container = !child.IsNull() && child->GetType() == kSoupTypeContainer;
    if (!container && !IsTopLevelTag(name)) doomed.push_back(name);
  });
  for (const PString& name : doomed) soup.RemoveTag(name);
}

void RemoveAssetPrefixedTags(TDBTagHandle& soup) {
  soup.RemoveTag(PString("asset"));
  RemoveFromLast(soup, [](const PString& name) {
    return std::strncmp(name.c_str(), "asset-", 6) == 0 && !IsTopLevelTag(name);
  });
}

void RemoveObsoleteAndStrayTags(TDBTagHandle& soup) {
  const Keywords& k = GetKeywords();
  RemoveAll(soup, kObsoleteTags, std::size(kObsoleteTags));
  MoveToCurrentName(soup, "auteur", k.author, true);
  MoveToCurrentName(soup, "organization", k.organisation, false);
  MoveToCurrentName(soup, "user-name", k.username, false);
  MoveToCurrentName(soup, "name", k.username, false);
  MoveToCurrentName(soup, "description:", k.description, false);
  RemoveDescriptionStrayTags(soup);
  RemoveAssetPrefixedTags(soup);
  RemoveAll(soup, kStrayWords, std::size(kStrayWords));
  RemoveFromLast(soup, [](const PString& name) { return IsImpossibleTagName(name.c_str()); });
}

}  // namespace DAVLib
