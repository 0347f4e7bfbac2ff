// The tag walk: one level of an asset's configuration against the container
// definition that governs it. Always called on the top-level container;
// nested levels recurse on it with their own soup, definition and object.
// Soups come from readers that cap their nesting, which bounds the
// recursion.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "validation/Container.h"
#include "validation/DataManager.h"
#include "validation/Keywords.h"
#include "validation/MessageText.h"
#include "validation/Report.h"
#include "validation/Rules.h"
#include "validation/Tag.h"

namespace DAVLib {

namespace {

bool IsValid(const TDBTagHandle& handle) { return !handle.IsNull(); }

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The name a value tag's definition is looked up under: localised
// descriptions and user names share the plain one.
Zun::PString LookupName(const Zun::PString& name) {
  const Keywords& k = GetKeywords();
  if (std::strncmp(name.c_str(), "description-", 12) == 0) return k.description;
  if (std::strncmp(name.c_str(), "username-", 9) == 0) return k.username;
  return name;
}

// A numbered name tried as the first of its sequence: two trailing digits
// (more than 3 characters) or one (more than 2) become "0"; empty when
// neither applies.
Zun::PString SequenceName(const Zun::PString& name) {
  const std::string text = name.c_str();
  const size_t n = text.size();
  if (n > 3 && IsDigit(text[n - 1]) && IsDigit(text[n - 2])) return Zun::PString((text.substr(0, n - 2) + "0").c_str());
  if (n > 2 && IsDigit(text[n - 1])) return Zun::PString((text.substr(0, n - 1) + "0").c_str());
  return {};
}

bool IsParticleField(const Zun::PString& name) {
  for (const char* field : {"lifetime", "maxsize", "minsize", "rate", "velocity"}) {
    if (std::strcmp(name.c_str(), field) == 0) return true;
  }
  return false;
}

}  // namespace

bool Container::CheckTags(TDBTagHandle assetSoup, TDBTagHandle definition, Container* current) {
  const Keywords& k = GetKeywords();
  DataManager* manager = DataManager::Instance();
  // The asset's own copy of the definitions, which the obsolete-tag
  // collection may change.
  const TDBTagHandle root = m_definitionsRoot.IsNull() ? manager->GetDefinitions() : m_definitionsRoot;

  std::vector<TDBTagHandle> inherited;
  const TDBTagHandle inherit = definition.GetContainer(k.inherit);
  for (uint32_t i = 0, n = inherit.CountTags(); i < n; ++i) {
    inherited.push_back(GetSoupTagByName(root, inherit.GetTagName(static_cast<int32_t>(i))));
  }

  CompulsoryMap compulsoryTags;
  CompulsoryMap compulsoryContainers;
  CollectCompulsoryValues(definition, compulsoryTags);
  CollectCompulsoryElements(definition, compulsoryContainers);
  for (const TDBTagHandle& ancestor : inherited) {
    CollectCompulsoryValues(ancestor, compulsoryTags);
    CollectCompulsoryElements(ancestor, compulsoryContainers);
  }
  CollectObsoleteTags(definition);
  for (const TDBTagHandle& ancestor : inherited) CollectObsoleteTags(ancestor);

  uint32_t childCounter = 0;
  const uint32_t count = assetSoup.IsNull() ? 0 : assetSoup->CountChildren();
  for (uint32_t i = 0; i < count; ++i) {
    Zun::PString name;
    TDBTagHandle child;
    if (!assetSoup->GetChildAt(static_cast<int32_t>(i), name, child)) break;
    Zun::PString note;
    note.Setf("we're now doing the tag: %s", name.c_str());
    ReportTrace(note, current);

    if (child->GetType() != kSoupTypeContainer) {
      // A value tag.
      compulsoryTags.erase(name);
      const Zun::PString lookup = LookupName(name);
      TDBTagHandle tagDefinition = FindPossibility(lookup, definition, inherited);
      if (!IsValid(tagDefinition)) {
        const Zun::PString retry = SequenceName(lookup);
        if (!retry.IsEmpty()) {
          tagDefinition = FindPossibility(retry, definition, inherited);
          if (tagDefinition.GetInt(Zun::PString("sequence"), 0) == 0) tagDefinition = TDBTagHandle();
        }
      }
      if (Tag* tag = CreateTagFromDefinition(current, name, tagDefinition, assetSoup)) {
        tag->ReadRules(tagDefinition);
        current->AddTag(tag);
      }
      continue;
    }

    // A container tag.
    TDBTagHandle found;
    bool hasDefinition = FindChildDefinition(definition, name, current, found);
    for (size_t d = 0; !hasDefinition && d < inherited.size(); ++d) {
      if (IsValid(inherited[d])) hasDefinition = FindChildDefinition(inherited[d], name, current, found);
    }
    if (!hasDefinition) {
      const bool obsolete = !inherited.empty() && std::find(m_obsoleteTagNames.begin(), m_obsoleteTagNames.end(),
                                                            name) != m_obsoleteTagNames.end();
      if (obsolete) {
        ReportWarning(MakeMessageText("$dav_container_obsoletetag", {name, current->GetName()}));
      } else {
        ReportError(MakeMessageText("$dav_container_nodefinition", {name, current->GetName()}), current);
      }
      if (name == k.dotCache) ReportError(MakeMessageText("$dav_container_oldcontainer"));
      continue;
    }

    const Zun::PString kind = found.GetString(k.kind);
    const TDBTagHandle& childSoup = child;
    if (found.HasTag(k.containerType0)) {
      Zun::PString typeName;
      ResolveContainerType(typeName, found, childSoup.GetString(k.kind));
      note.Setf("we're now up to %s", typeName.c_str());
      ReportTrace(note, current);
      Container* made = CreateChildContainer(name, current, typeName, assetSoup, static_cast<int32_t>(childCounter++));
      if (!made) return false;
      manager->RegisterContainer(current->GetName(), made);
      const TDBTagHandle childDefinition = GetContainerDefinition(typeName);
      made->SetDefinition(childDefinition, true);
      AttachContainerRules(childDefinition, made);
      current->AddChildContainer(made);
      if (!CheckTags(childSoup, childDefinition, made)) return false;
    } else if (kind == k.element) {
      compulsoryContainers.erase(name);
      const Zun::PString elementType = found.GetString(k.elementType);
      Container* made =
          CreateChildContainer(name, current, elementType, assetSoup, static_cast<int32_t>(childCounter++));
      if (!made) return false;
      const TDBTagHandle elementDefinition = GetContainerDefinition(elementType);
      if (!IsValid(elementDefinition)) {
        ReportError(MakeMessageText("$dav_container_nocontainerdefinition", {name}), made);
        // Attached, so that it is freed with its parent and its finding stays.
        current->AddChildContainer(made);
        return false;
      }
      const TDBTagHandle arrayElement = elementDefinition.GetContainer(k.arrayElement);
      for (uint32_t j = 0, n = arrayElement.CountTags(); j < n; ++j) {
        Zun::PString key;
        key.Setf("container-type%u", j);
        const Zun::PString type = arrayElement.GetString(key);
        if (!type.IsEmpty()) made->AddInheritedDefinition(type);
      }
      if (elementDefinition.HasTag(k.tagarray)) made->m_arrayElements = elementDefinition.GetContainer(k.tagarray);
      if (elementDefinition.HasTag(k.subpossibilities)) made->SetDefinition(elementDefinition, true);
      AttachContainerRules(elementDefinition, made);
      current->AddChildContainer(made);
      if (!CheckTags(childSoup, elementDefinition, made)) return false;
    } else if (found.GetString(k.icon) == k.smoke) {
      Container* made = CreateChildContainer(name, current, k.smoke, assetSoup, static_cast<int32_t>(childCounter++));
      if (!made) return false;
      made->SetDefinition(found, true);
      AttachContainerRules(found, made);
      current->AddChildContainer(made);
      if (!CheckTags(childSoup, found, made)) return false;
    } else {
      ReportError(MakeMessageText("$dav_container_errorintemplate", {kind}), current);
    }
  }

  for (const auto& [name, build] : compulsoryTags) {
    TDBTagHandle missing = GetSoupTagByName(definition.GetContainer(k.subpossibilities), name);
    for (size_t d = 0; !IsValid(missing) && d < inherited.size(); ++d) {
      missing = GetSoupTagByName(inherited[d].GetContainer(k.subpossibilities), name);
      if (!IsValid(missing)) missing = inherited[d].GetContainer(k.tagarray);
    }
    if (!IsValid(missing)) missing = definition.GetContainer(k.tagarray);
    if (IsParticleField(name) && FindOwnedTag(current, Zun::PString("file"))) continue;
    if (IsBuildAtLeast(build)) {
      if (Tag* tag = CreateTagFromDefinition(current, name, missing, assetSoup)) {
        tag->ReadRules(missing);
        ReportError(MakeMessageText("$dav_container_missingtag", {tag->name}), tag);
        current->AddTag(tag);
      }
    } else {
      ReportWarning(MakeMessageText("$dav_container_missingtag", {name}));
    }
  }
  for (const auto& [name, build] : compulsoryContainers) {
    const Zun::PString text = MakeMessageText("$dav_container_missingcontainer", {name});
    if (IsBuildAtLeast(build)) {
      ReportError(text);
    } else {
      ReportWarning(text);
    }
  }
  // Each level's own "kuid" and "username" go first in its tags, where the
  // export and the rules see them.
  current->MoveHeaderTagsFirst();
  return true;
}

}  // namespace DAVLib
