// Making a tag from its definition and binding it to the definition's type.

#include <algorithm>
#include <cstring>

#include "foundation/files/PathUtilities.h"
#include "platform/zun/standard/AnsiString.h"
#include "soup/KUIDForms.h"
#include "validation/BuildNumber.h"
#include "validation/Container.h"
#include "validation/DataManager.h"
#include "validation/Keywords.h"
#include "validation/MessageText.h"
#include "validation/Report.h"
#include "validation/Tag.h"
#include "validation/Validator.h"

namespace DAVLib {

namespace {

// The possibility list named by the definition's "source", or null.
const DefinitionLineList* SourceList(const TDBTagHandle& definition) {
  return DataManager::Instance()->GetDefinitionFileLines(definition.GetString(GetKeywords().source));
}

bool InList(const DefinitionLineList* list, const Zun::PString& value) {
  if (!list) return false;
  for (const DefinitionLine& line : *list) {
    if (line.key.EqualsIgnoreCase(value)) return true;
  }
  return false;
}

// The personal-details field a string tag of that name takes when it is
// made from its definition alone; null for other names.
const Zun::PString* PersonalDetailFor(const Zun::PString& name, PersonalDetails& details) {
  const Keywords& k = GetKeywords();
  if (name == k.author) return &details.author;
  if (name == k.license) return &details.license;
  if (name == k.organisation) return &details.organisation;
  if (name == k.contactEmail) return &details.email;
  if (name == k.contactWebsite || name == k.website) return &details.website;
  return nullptr;
}

void ReadDisabled(Tag* tag, const TDBTagHandle& definition) {
  tag->disabled = definition.GetInt(GetKeywords().disabled, 0) != 0;
}

void ReadFilter(Tag* tag, const TDBTagHandle& definition) {
  const Keywords& k = GetKeywords();
  if (definition.HasTag(k.filter)) tag->filter = definition.GetString(k.filter);
}

}  // namespace

Tag* Container::CreateTagFromDefinition(Container* container, const Zun::PString& name, TDBTagHandle definition,
                                        TDBTagHandle assetSoup) {
  const Keywords& k = GetKeywords();
  if (container->HoldsTagNamed(name)) return nullptr;
  Tag* tag = CreateTag(static_cast<int32_t>(container->m_tags.size()), container, name);

  const Zun::PString supplied = assetSoup.IsNull() ? Zun::PString() : assetSoup.GetString(name);
  if (!supplied.IsEmpty()) {
    tag->value = supplied;
  } else if (definition.HasTag(k.defaultWord)) {
    const Zun::PString fallback = definition.GetString(k.defaultWord);
    tag->value = fallback == k.parent ? container->GetName() : fallback;
  }
  if (definition.GetInt(k.compulsory, 0) == 0 && !assetSoup.IsNull()) container->RemoveOptionalTag(name);

  ReportTrace(MakeMessageText("$dav_container_typespecification", {tag->name, definition.GetString(k.type)}), tag);
  BindTagDefinition(tag, definition, assetSoup, container);
  return tag;
}

bool Container::BindTagDefinition(Tag* tag, TDBTagHandle definition, TDBTagHandle assetSoup, Container* container) {
  const Keywords& k = GetKeywords();
  DataManager* manager = DataManager::Instance();
  tag->definition = definition;
  bool result = true;
  const Zun::PString type = definition.GetString(k.type);

  if (type == k.stringWord) {
    tag->typeCode = kTagString;
    if (assetSoup.IsNull()) {
      if (const Zun::PString* detail = PersonalDetailFor(tag->name, manager->GetPersonalDetails())) {
        tag->value = *detail;
      }
    }
    ReadDisabled(tag, definition);
    ReadFilter(tag, definition);
  } else if (type == k.intWord || type == k.floatWord) {
    tag->typeCode = type == k.intWord ? kTagInt : kTagFloat;
    ReadDisabled(tag, definition);
  } else if (type == k.boolWord) {
    tag->typeCode = kTagBool;
    if (!tag->value.IsEmpty() && tag->value != k.zero && tag->value != k.one) {
      ReportWarning(MakeMessageText("$dav_container_notboolean", {tag->name, container->GetName()}), tag);
    }
  } else if (type == k.listbox) {
    tag->typeCode = kTagListbox;
    if (!tag->value.IsEmpty() && !IsListboxPossibility(tag->value, definition)) tag->value = Zun::PString();
  } else if (type == k.combobox) {
    tag->typeCode = kTagCombobox;
    const Zun::PString source = definition.GetString(k.source);
    if (source == k.attachment) {
      if (definition.GetInt(k.unique, 0) != 0) {
        manager->AddUniqueTag(tag);
      } else {
        manager->AddTag(tag);
      }
      tag->source = source;
      tag->hasSource = true;
    } else if (source == k.meshTable || source == k.attachedTrack || source == k.queues) {
      manager->RegisterSourceTag(source, tag);
      tag->source = source;
      tag->hasSource = true;
    } else if (!tag->value.IsEmpty() && !IsComboboxPossibility(tag->value, definition)) {
      tag->value = Zun::PString();
    }
  } else if (type == k.intcombobox) {
    tag->typeCode = kTagIntCombobox;
    if (!tag->value.IsEmpty() && !IsIntComboboxPossibility(tag->value, definition)) tag->value = Zun::PString();
  } else if (type == k.kuid) {
    tag->typeCode = kTagKUID;
    if (tag->value.IsEmpty()) tag->value = KUIDToString(kNullKUID);
  } else if (type == k.filepath || type == k.filepathedit) {
    tag->typeCode = type == k.filepath ? kTagFilePath : kTagFilePathEdit;
    tag->datatype = definition.GetString(k.datatype);
    tag->isFile = true;
    if (tag->name != k.script) {
      if (!assetSoup.IsNull() && assetSoup.HasTag(k.meshAsset)) {
        manager->alias = true;
      } else if (StaysInFolder(tag->value.c_str())) {
        // A name that leaves the asset's folder was reported before the
        // walk; another asset's mesh is not read as this one's.
        Zun::FilePath path = CurrentAssetFolderPath();
        path.AddPath(tag->value.ToLower().c_str());
        if (HeldResource* mesh = manager->CheckMeshFile(Zun::PString(path.c_str()), container)) {
          container->SetMeshData(mesh);
        }
      }
    }
  } else if (type == k.vector2) {
    tag->typeCode = kTagVector2;
  } else if (type == k.vector3 || type == k.rgb) {
    tag->typeCode = kTagVector3;
  } else if (type == k.vector4) {
    tag->typeCode = kTagVector4;
  } else if (type == k.vector5) {
    tag->typeCode = kTagVector5;
  } else if (type == k.floatlist) {
    tag->typeCode = kTagFloatList;
  } else if (type == k.doublestring || type == k.stringkuid || type == k.stringkuidbrowser) {
    tag->typeCode = type == k.doublestring ? kTagDoubleString
                    : type == k.stringkuid ? kTagStringKUID
                                           : kTagStringKUIDBrowser;
    result = false;
  } else if (type == k.kuidbrowser) {
    tag->typeCode = kTagKUIDBrowser;
    if (definition.HasTag(k.category)) tag->category = definition.GetString(k.category);
    ReadFilter(tag, definition);
  } else {
    tag->typeCode = kTagUndefined;
    const bool comment = tag->name == k.exclamation || tag->name == k.rem || tag->name == k.semicolon;
    if (comment && manager->GetCurrentBuildNumber() < 250) return result;
    const bool obsolete = std::find(m_obsoleteTagNames.begin(), m_obsoleteTagNames.end(), tag->name) !=
                              m_obsoleteTagNames.end() ||
                          std::strncmp(tag->name.c_str(), "category-region-", 16) == 0 ||
                          std::strncmp(tag->name.c_str(), "category-era-", 13) == 0;
    if (obsolete) {
      const Zun::PString text = MakeMessageText("$dav_container_obsoletetag", {tag->name, container->GetName()});
      if (BuildHundredthsTruncated(manager->GetCurrentBuild()) < 290) {
        ReportWarning(text, tag);
      } else {
        ReportError(text, tag);
      }
    } else {
      ReportError(MakeMessageText("$dav_container_nodefinition", {tag->name, container->GetName()}), tag);
    }
  }
  return result;
}

bool Container::IsComboboxPossibility(const Zun::PString& value, const TDBTagHandle& definition) {
  return InList(SourceList(definition), value);
}

bool Container::IsIntComboboxPossibility(const Zun::PString& value, const TDBTagHandle& definition) {
  return IsComboboxPossibility(value, definition);
}

bool Container::IsListboxPossibility(const Zun::PString& value, const TDBTagHandle& definition) {
  const DefinitionLineList* list = SourceList(definition);
  Zun::AnsiString rest(value.c_str());
  Zun::AnsiString entry;
  bool found = false;
  while (rest.Token(entry, ";")) found = found || InList(list, Zun::PString(entry.c_str()));
  return found;
}

}  // namespace DAVLib
