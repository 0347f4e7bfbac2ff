/*
 * Checks an asset's configuration against the definition of its kind and writes the checked values
 * back to a soup. Validate picks the specification, copies the definitions, has SetDefinition
 * merge in the ancestors and make tags, attaches the rules and then checks the tags. Containers
 * form a tree: each owns its tags and children, and a child takes its definitions from the
 * container that creates it. Export writes a container's tags, then goes down into its children
 * and runs each child's rules. The current build and the alias flag are shared through the data
 * manager, so they describe one asset at a time.
 */
#include "validation/Container.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/zun/standard/AnsiString.h"
#include "soup/ConfigText.h"
#include "soup/InterfaceTextDB.h"
#include "validation/BuildNumber.h"
#include "validation/DataManager.h"
#include "validation/ErrorHandler.h"
#include "validation/Keywords.h"
#include "validation/MessageText.h"
#include "validation/Report.h"
#include "validation/Rules.h"
#include "validation/SoupChildren.h"
#include "validation/Tag.h"
#include "validation/upgrade/ConfigUpgrade.h"

namespace DAVLib {

namespace {

int32_t g_liveContainers = 0;
// Null means that FindContainerRule uses the registry instead.
const ContainerRuleEntry* g_ruleTable = nullptr;
size_t g_ruleCount = 0;
UpgradeGateFunction g_upgradeGate = &UpgradeAssetConfigIfOld;

Zun::PString ReadContainerName(const Container* container) { return container->GetName(); }

// Puts a copy of child under name in target, replacing what was there.
void ReplaceChild(TDBTagHandle& target, const Zun::PString& name, const TDBTagHandle& child) {
  // The old entry goes first so the name stands for the new one alone. The child is copied, so
  // later changes to target stay out of the definition it came from.
  target.EnsureContainer();
  target.RemoveTag(name);
  TDBTagHandle copy;
  copy.CopySoupFrom(child);
  target->AddChild(name, std::move(copy));
}

bool IsHeaderTagName(const Zun::PString& name) {
  const Keywords& k = GetKeywords();
  return name.EqualsIgnoreCase(k.kuid) || name.EqualsIgnoreCase(k.username);
}

template <typename T>
void DeleteAll(std::vector<T*>& list) {
  for (T*& item : list) {
    T* doomed = item;
    // A child's destructor erases the child from this same list. With the slot still set, the
    // elements would shift under the running loop.
    item = nullptr;
    delete doomed;
  }
  list.clear();
}

// "0", or a text that parses in full as a non-zero decimal number.
bool IsArrayIndexName(const Zun::PString& name) {
  const char* text = name.c_str();
  if (std::strcmp(text, "0") == 0) return true;
  if (*text == '\0') return false;
  char* end = nullptr;
  // strtod gives 0 for zeros as well as for text that is no number, which is why "0" is accepted
  // beforehand. So "12" passes, "3a" fails because parsing stops at the "a", and "00" fails
  // because its value is 0.
  const double value = std::strtod(text, &end);
  return end && *end == '\0' && value != 0.0;
}

}  // namespace

// Keeps the pointer and not a copy, so the entries must live as long as rules are looked up. Null
// brings the registry back.
void SetContainerRuleTable(const ContainerRuleEntry* entries, size_t count) {
  g_ruleTable = entries;
  g_ruleCount = entries ? count : 0;
}

ContainerRuleFunction FindContainerRule(const Zun::PString& keyword) {
  size_t count = g_ruleCount;
  const ContainerRuleEntry* table = g_ruleTable ? g_ruleTable : GetContainerRuleRegistry(count);
  // The comparison is exact and the first match wins. A keyword without a rule gives null, which
  // AttachContainerRules skips.
  for (size_t i = 0; i < count; ++i) {
    if (std::strcmp(table[i].keyword, keyword.c_str()) == 0) return table[i].function;
  }
  return nullptr;
}

// Null brings the default back, so Validate can call the gate without a test.
void SetUpgradeGate(UpgradeGateFunction gate) { g_upgradeGate = gate ? gate : &UpgradeAssetConfigIfOld; }

Container::Container() {
  ++g_liveContainers;
  DataManager::SetContainerNameReader(&ReadContainerName);
}

Container::~Container() {
  m_extensions.Release();
  // The error handler and the data manager may be gone before the last container, so both are
  // tested before use.
  if (ErrorHandler* handler = ErrorHandler::Instance()) handler->ForgetContainer(this);
  DataManager* manager = DataManager::Peek();
  if (manager) manager->ReleaseResourceOf(this);
  --g_liveContainers;
  DeleteAll(m_tags);
  DeleteAll(m_headerTags);
  DeleteAll(m_optionalTags);
  if (manager) manager->UnregisterContainer(this);
  // Each child's slot is cleared before it is deleted, so its own removal
  // from this parent finds nothing.
  DeleteAll(m_children);
  // A child takes itself out of its parent's list, or the parent would delete it a second time.
  // The shared resources and registries are cleared by a container without a parent, after its
  // children are gone; a child that ends alone leaves them in place.
  if (m_parent) {
    auto& siblings = m_parent->m_children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  } else if (manager) {
    const Keywords& k = GetKeywords();
    manager->PurgeResources();
    manager->ClearRegistry(k.meshTable);
    manager->ClearRegistry(k.attachedTrack);
    manager->ClearRegistry(k.queues);
  }
}

int32_t Container::LiveCount() { return g_liveContainers; }

// Turns the kind an asset states into the name of the definition it is checked against, for kinds
// that have several.
Zun::PString Container::ChooseSpecificationName(const Zun::PString& kind, const TDBTagHandle& assetSoup, float build) {
  const Keywords& k = GetKeywords();
  if (kind == k.bridge) {
    // The height's sign decides: -5 stays a bridge, 8 is checked as a tunnel, and 0 or no height
    // at all as a double track. The 0.001 either way lets a height that is almost zero count as
    // zero.
    const float height = assetSoup.GetFloat(k.height, 0.0f);
    if (height < -0.001f) return k.bridge;
    if (height <= 0.001f) return k.doubleTrack;
    return k.tunnel;
  }
  // build is the stored one, with 0.001 added: 2.8 gives 280 and takes one of the older track
  // definitions, while 2.9 gives 290 and keeps the kind as it is. The chunky mesh is tested first,
  // so it wins when both tags are present.
  if (kind == k.track && BuildHundredthsTruncated(build) < 290) {
    if (assetSoup.HasTag(k.chunkyMesh)) return k.chunkyTrack;
    if (assetSoup.HasTag(k.unitMesh)) return k.meshReducingTrack;
    return k.obsoleteTrack;
  }
  if (kind == k.scenery && assetSoup.HasTag(k.trackside)) return k.sceneryTrackside;
  return kind;
}

// Undoes ChooseSpecificationName when Export writes the kind: a bridge checked as a tunnel is
// stored as a bridge again. Other names come back unchanged but for lower case.
Zun::PString Container::StoredKindOf(const Zun::PString& specificationName) {
  const Keywords& k = GetKeywords();
  const Zun::PString name = specificationName.ToLower();
  if (name == k.doubleTrack || name == k.tunnel) return k.bridge;
  if (name == k.chunkyTrack || name == k.meshReducingTrack || name == k.obsoleteTrack) return k.track;
  if (name == k.sceneryTrackside) return k.scenery;
  return name;
}

bool Container::Validate(TDBTagHandle assetSoup) {
  const Keywords& k = GetKeywords();
  DataManager* manager = DataManager::Instance();

  // A new asset: whatever an alias or a failed mesh of the last one said
  // does not hold for this one.
  manager->alias = false;
  manager->meshProblemReported = false;
  const float build = StoredBuild(assetSoup.GetFloat(k.korvexBuild, kDefaultAssetBuild));
  manager->SetCurrentBuild(build);
  // A build of 2.7 is stored as 2.701 and gives 270, so it passes. A configuration without a build
  // counts as 1.3, gives 130 and gets the warning, which does not end the validation.
  if (BuildHundredths(build) < 270) {
    Zun::AnsiString text(
        Zun::String(InterfaceTextDB::Instance().GetString(Zun::PString("$dav_obsolete_asset"), true).c_str()));
    ReplaceStringMacro(text, "LOWEST_KORVEXBUILD", "2.7");
    ReportWarning(Zun::PString(text.c_str()), this);
  }

  // Runs before the kind is read, so the checks see what the upgrade made of the soup. build was
  // read earlier, so the specification is still chosen by the build the asset came with.
  g_upgradeGate(assetSoup);

  const Zun::PString kind = assetSoup.GetString(k.kind);
  if (kind.IsEmpty()) {
    ReportError(MakeMessageText("$dav_container_nokindtag"), this);
    return false;
  }

  const Zun::PString specificationName = ChooseSpecificationName(kind, assetSoup, build);
  TDBTagHandle specification = GetKindSpecification(specificationName);
  if (specification.IsNull()) {
    ReportError(MakeMessageText("$dav_container_nokindspecification"), this);
    return false;
  }

  // The merges and the build-dependent obsolete tags are written into the
  // definitions; a copy per asset keeps one asset's build from deciding what
  // the next asset may use.
  m_definitionsRoot.CopySoupFrom(manager->GetDefinitions());
  // The handle found above belongs to the shared definitions. It is looked up again in the copy so
  // that what SetDefinition writes lands there.
  specification = GetSoupTagByName(m_definitionsRoot, specificationName.ToLower());
  m_assetSoup = assetSoup;
  m_parent = nullptr;
  m_index = 0;
  m_name = specificationName;
  m_typeName = specificationName;
  m_validated = true;

  SetDefinition(specification, true);
  AttachContainerRules(specification, this);

  if (assetSoup.HasTag(k.alias)) {
    // Set before the tags are checked, so that the checks can take it into account.
    manager->alias = true;
    ReportWarning(MakeMessageText("$dav_container_alias"), this);
  }
  return CheckTags(assetSoup, specification, this);
}

TDBTagHandle Container::GetKindSpecification(const Zun::PString& kind) {
  const Keywords& k = GetKeywords();
  DataManager* manager = DataManager::Instance();
  const Zun::PString name = kind.ToLower();
  auto lookUp = [&]() -> TDBTagHandle {
    TDBTagHandle definition = GetSoupTagByName(manager->GetDefinitions(), name);
    // Definitions that are not marked as top level serve as parts of others; a kind naming one of
    // them counts as unknown.
    if (!definition.IsNull() && definition.GetInt(k.topLevel, 0) != 0) return definition;
    return {};
  };
  TDBTagHandle found = lookUp();
  if (!found.IsNull()) return found;
  // Definitions are loaded once per run; a kind missing from them stays
  // missing, but a first validation before the load still finds its kind.
  manager->LoadDefinitions();
  return lookUp();
}

// An entry replaces one of the same name collected earlier, so callers go from the farthest
// ancestor to the definition itself, whose entries then win.
void Container::CollectPossibilities(const TDBTagHandle& source) {
  const Keywords& k = GetKeywords();
  ForEachChild(source.GetContainer(k.subpossibilities), [&](const Zun::PString& name, const TDBTagHandle& child) {
    ReplaceChild(m_collectedSubpossibilities, name, child);
  });
  ForEachChild(source.GetContainer(k.tagarray), [&](const Zun::PString& name, const TDBTagHandle& child) {
    ReplaceChild(m_collectedTagarray, name, child);
  });
  const TDBTagHandle elements = source.GetContainer(k.arrayElement);
  ForEachChild(elements, [&](const Zun::PString& name, const TDBTagHandle&) {
    m_collectedArrayElement.EnsureContainer();
    m_collectedArrayElement.SetString(name, elements.GetString(name));
  });
}

void Container::MergeInheritedDefinitions(const TDBTagHandle& definition) {
  const Keywords& k = GetKeywords();
  const TDBTagHandle root = m_definitionsRoot.IsNull() ? DataManager::Instance()->GetDefinitions() : m_definitionsRoot;
  ForEachChild(definition.GetContainer(k.inherit), [&](const Zun::PString& name, const TDBTagHandle&) {
    // Each ancestor is merged once, which also ends a circle of "inherit".
    if (std::find(m_mergedDefinitionNames.begin(), m_mergedDefinitionNames.end(), name) !=
        m_mergedDefinitionNames.end()) {
      return;
    }
    // Noted before going down, which is what stops a circle, and noted even when no such
    // definition exists.
    m_mergedDefinitionNames.push_back(name);
    const TDBTagHandle ancestor = GetSoupTagByName(root, name);
    if (ancestor.IsNull()) return;
    // The ancestor is listed before its own ancestors but collected after them. With A inheriting
    // B and B inheriting C, m_definitions holds A, B, C for searches that stop at the first match,
    // while the entries are collected as C, B, A so that the nearest has the last word.
    m_definitions.push_back(ancestor);
    MergeInheritedDefinitions(ancestor);
    CollectPossibilities(ancestor);
  });
}

// Changes the definition it is given, since the merged lists are written into it; Validate
// therefore passes one from its own copy. A null definition leaves the container as it was.
void Container::SetDefinition(TDBTagHandle definition, bool topLevel) {
  const Keywords& k = GetKeywords();
  if (definition.IsNull()) return;
  if (m_definitionsRoot.IsNull()) m_definitionsRoot = DataManager::Instance()->GetDefinitions();
  // The container's own definition has to be at the front, where the shorter FindPossibility looks
  // for it.
  m_definitions.insert(m_definitions.begin(), definition);

  m_collectedSubpossibilities = TDBTagHandle();
  m_collectedTagarray = TDBTagHandle();
  m_collectedArrayElement = TDBTagHandle();
  MergeInheritedDefinitions(definition);
  CollectPossibilities(definition);
  // The merged lists replace the definition's own, so every later look-up
  // of this definition sees its ancestors' entries too.
  if (!m_collectedSubpossibilities.IsNone()) {
    definition.RemoveTag(k.subpossibilities);
    definition.SetContainer(k.subpossibilities, m_collectedSubpossibilities);
  }
  if (!m_collectedTagarray.IsNone()) {
    definition.RemoveTag(k.tagarray);
    definition.SetContainer(k.tagarray, m_collectedTagarray);
  }

  ForEachChild(definition, [&](const Zun::PString& name, const TDBTagHandle& child) {
    if (name.IsEmpty() || child->GetType() != kSoupTypeContainer) return;
    const Zun::PString kind = child.GetString(k.kind);
    if (kind == k.element) {
      const Zun::PString elementType = child.GetString(k.elementType);
      // A compulsory element is listed among the element definitions as well; either way its
      // definition joins those that are searched.
      if (child.GetInt(k.compulsory, 0) != 0) AddElementDefinition(elementType);
      AddInheritedDefinition(elementType);
    } else if (kind == k.value) {
      const bool compulsory = child.GetInt(k.compulsory, 0) != 0;
      // At the top level no tag is made here for a compulsory value. Elsewhere it joins the
      // container's tags at once, so Export writes it, while an optional one waits in
      // m_optionalTags, which Export does not read.
      if (compulsory && topLevel) return;
      Tag* tag = CreateTagFromDefinition(this, name, child, TDBTagHandle());
      if (!tag) return;
      tag->ReadRules(child);
      if (compulsory) {
        AddTag(tag);
      } else {
        m_optionalTags.push_back(tag);
      }
    }
  });

  if (!m_collectedArrayElement.IsNull()) {
    m_arrayElements = m_collectedArrayElement;
    ForEachChild(m_arrayElements, [&](const Zun::PString& name, const TDBTagHandle&) {
      // Here the value of an entry, not its name, is the name of a definition to search.
      AddInheritedDefinition(m_arrayElements.GetString(name));
    });
  }
}

// Keeps its own visited list: m_mergedDefinitionNames already holds these ancestors once
// SetDefinition has run, and using it would skip their rules.
void Container::MergeInheritedValidation(const TDBTagHandle& definition, TDBTagHandle& merged,
                                         std::vector<Zun::PString>& visited) {
  const Keywords& k = GetKeywords();
  const TDBTagHandle root = m_definitionsRoot.IsNull() ? DataManager::Instance()->GetDefinitions() : m_definitionsRoot;
  ForEachChild(definition.GetContainer(k.inherit), [&](const Zun::PString& name, const TDBTagHandle&) {
    if (std::find(visited.begin(), visited.end(), name) != visited.end()) return;
    visited.push_back(name);
    const TDBTagHandle ancestor = GetSoupTagByName(root, name);
    if (ancestor.IsNull()) return;
    // Farther ancestors first, so a nearer one's entry replaces theirs.
    MergeInheritedValidation(ancestor, merged, visited);
    ForEachChild(ancestor.GetContainer(k.validation), [&](const Zun::PString& entry, const TDBTagHandle& child) {
      ReplaceChild(merged, entry, child);
    });
  });
}

// The definition's own entries are merged last, so they replace inherited ones of the same
// keyword, parameters included, and a rule is attached once per keyword. Ancestors are looked up
// in this container's definitions, while the rules go to the container passed in.
void Container::AttachContainerRules(TDBTagHandle definition, Container* container) {
  const Keywords& k = GetKeywords();
  if (!container) return;
  TDBTagHandle merged;
  std::vector<Zun::PString> visited;
  MergeInheritedValidation(definition, merged, visited);
  ForEachChild(definition.GetContainer(k.validation), [&](const Zun::PString& entry, const TDBTagHandle& child) {
    ReplaceChild(merged, entry, child);
  });
  ForEachChild(merged, [&](const Zun::PString& entry, const TDBTagHandle& child) {
    if (ContainerRuleFunction rule = FindContainerRule(entry)) container->AddContainerRule(rule, child);
  });
}

// The two lists run in step: the parameters of a rule have the same index as the rule.
void Container::AddContainerRule(ContainerRuleFunction rule, const TDBTagHandle& parameters) {
  m_containerRules.push_back(rule);
  m_ruleParameters.push_back(parameters);
}

bool Container::RunContainerRules() {
  bool ok = true;
  for (size_t i = 0; i < m_containerRules.size(); ++i) {
    // A failure does not stop the loop, so the remaining rules still get to report their findings.
    if (!m_containerRules[i](this, &m_ruleParameters[i])) ok = false;
  }
  return ok;
}

bool Container::IsBuildAtLeast(float v) const {
  // Compared in hundredths to keep float rounding out of it: 2.8f lies slightly below 2.8, and the
  // 0.1 that BuildHundredths adds makes it 280 rather than 279.
  return DataManager::Instance()->GetCurrentBuildNumber() >= BuildHundredths(v);
}

void Container::CollectObsoleteTags(TDBTagHandle definition) {
  const Keywords& k = GetKeywords();
  const int32_t build = DataManager::Instance()->GetCurrentBuildNumber();
  ForEachChild(definition.GetContainer(k.obsoleteTag), [&](const Zun::PString& name, const TDBTagHandle& child) {
    // Without a version of its own a tag is obsolete from 2.6, that is 260. An asset at 250 may
    // still use it, so it joins the allowed entries; at 260 its name goes to the obsolete list
    // instead.
    const int32_t obsoleteFrom = BuildHundredths(child.GetFloat(k.obsoleteVersion, 2.6f));
    if (build < obsoleteFrom) {
      TDBTagHandle possibilities = definition.GetContainer(k.subpossibilities);
      if (possibilities.IsNone()) {
        possibilities.EnsureContainer();
        definition.SetContainer(k.subpossibilities, possibilities);
      }
      ReplaceChild(possibilities, name, child);
    } else if (std::find(m_obsoleteTagNames.begin(), m_obsoleteTagNames.end(), name) == m_obsoleteTagNames.end()) {
      m_obsoleteTagNames.push_back(name);
    }
  });
}

// Looks for an entry of that name first, then for an array element, which fits whatever the name
// is. Last, for a name such as "0" or "12", it takes the first entry marked with a non-zero
// numarray. out is null when nothing fits.
void Container::GetPossibilityDefinition(TDBTagHandle& out, TDBTagHandle definition, const Zun::PString& name) {
  const Keywords& k = GetKeywords();
  const TDBTagHandle possibilities = definition.GetContainer(k.subpossibilities);
  out = GetSoupTagByName(possibilities, name);
  if (!out.IsNull()) return;
  out = definition.GetContainer(k.arrayElement);
  if (!out.IsNull()) return;
  out = TDBTagHandle();
  if (!IsArrayIndexName(name)) return;
  const uint32_t count = possibilities.CountTags();
  for (uint32_t i = 0; i < count; ++i) {
    const TDBTagHandle child = possibilities.GetContainerAt(static_cast<int32_t>(i));
    if (!child.IsNull() && child.GetInt(k.numarray, 0) != 0) {
      out = child;
      return;
    }
  }
}

// Names that are numbered or carry a suffix share one definition: "string-table-" with any ending
// uses the string table's entry, and a name starting with "smoke", such as "smoke0", uses the
// smoke definition. A missing smoke definition is reported here; the other failures return false
// without a message.
bool Container::FindChildDefinition(TDBTagHandle definition, const Zun::PString& name, Container* container,
                                    TDBTagHandle& out) {
  const Keywords& k = GetKeywords();
  GetPossibilityDefinition(out, definition, name);
  if (!out.IsNull()) return true;
  if (std::strncmp(name.c_str(), "string-table-", 13) == 0) {
    GetPossibilityDefinition(out, definition, k.stringTable);
    return !out.IsNull();
  }
  if (std::strncmp(name.c_str(), "smoke", 5) == 0) {
    out = GetContainerDefinition(k.smoke);
    if (!out.IsNull()) return true;
    ReportError(MakeMessageText("$dav_container_nosmoke"), container);
    return false;
  }
  return false;
}

void Container::ResolveContainerType(Zun::PString& out, TDBTagHandle definition, const Zun::PString& tagName) {
  const Keywords& k = GetKeywords();
  const uint32_t count = definition.CountTags();
  // There can't be more numbered keys than tags, so the tag count is a sufficient limit.
  for (uint32_t i = 0; i < count; ++i) {
    Zun::PString key;
    key.Setf("container-type%u", i);
    const Zun::PString type = definition.GetString(key);
    // A match on part of the text is enough: tag "mesh" also finds a type "mesh-table". Without a
    // usable match the first type is the default.
    if (type.Find(tagName.c_str()) != -1) {
      if (!type.IsEmpty()) {
        out = type;
        return;
      }
      break;
    }
  }
  out = definition.GetString(k.containerType0);
}

// Takes the entries without an element type, leaving the rest to CollectCompulsoryElements. The
// map holds the number given as compulsory; a missing, zero or negative one leaves the entry out.
void Container::CollectCompulsoryValues(TDBTagHandle definition, CompulsoryMap& map) {
  const Keywords& k = GetKeywords();
  ForEachChild(definition.GetContainer(k.subpossibilities), [&](const Zun::PString& name, const TDBTagHandle& child) {
    if (!child.GetString(k.elementType).IsEmpty()) return;
    const float count = child.GetFloat(k.compulsory, 0.0f);
    if (count > 0.0f) map[name] = count;
  });
}

void Container::CollectCompulsoryElements(TDBTagHandle definition, CompulsoryMap& map) {
  const Keywords& k = GetKeywords();
  ForEachChild(definition.GetContainer(k.subpossibilities), [&](const Zun::PString& name, const TDBTagHandle& child) {
    if (child.GetString(k.elementType).IsEmpty()) return;
    const float count = child.GetFloat(k.compulsory, 0.0f);
    if (count > 0.0f) map[name] = count;
  });
}

TDBTagHandle Container::FindPossibility(const Zun::PString& name, const std::vector<TDBTagHandle>& definitions) const {
  return FindPossibility(name, m_definitions.empty() ? TDBTagHandle() : m_definitions.front(), definitions);
}

// The definition's own entry of that name comes first and its tagarray last. In between, each
// inherited definition is tried for the name and then for a tagarray, so the tagarray of an
// earlier one wins over a matching name in a later one.
TDBTagHandle Container::FindPossibility(const Zun::PString& name, const TDBTagHandle& definition,
                                        const std::vector<TDBTagHandle>& definitions) {
  const Keywords& k = GetKeywords();
  TDBTagHandle found = GetSoupTagByName(definition.GetContainer(k.subpossibilities), name);
  if (!found.IsNull()) return found;
  for (const TDBTagHandle& inherited : definitions) {
    found = GetSoupTagByName(inherited.GetContainer(k.subpossibilities), name);
    if (!found.IsNull()) return found;
    found = inherited.GetContainer(k.tagarray);
    if (!found.IsNull()) return found;
  }
  return definition.GetContainer(k.tagarray);
}

TDBTagHandle Container::GetContainerDefinition(const Zun::PString& name) const {
  const TDBTagHandle root = m_definitionsRoot.IsNull() ? DataManager::Instance()->GetDefinitions() : m_definitionsRoot;
  return root.GetContainer(name);
}

void Container::AddElementDefinition(const Zun::PString& name) {
  const TDBTagHandle definition = GetContainerDefinition(name);
  if (!definition.IsNull()) m_elementDefinitions.push_back(definition);
}

// Shares its list of names with MergeInheritedDefinitions, so a definition already merged as an
// ancestor is not added again.
void Container::AddInheritedDefinition(const Zun::PString& name) {
  if (!name.IsEmpty() && std::find(m_mergedDefinitionNames.begin(), m_mergedDefinitionNames.end(), name) !=
                           m_mergedDefinitionNames.end()) {
    return;
  }
  m_mergedDefinitionNames.push_back(name);
  const TDBTagHandle definition = GetContainerDefinition(name);
  if (!definition.IsNull()) m_definitions.push_back(definition);
}

// Takes ownership: the destructor deletes the tag. Header tags are kept apart and are neither
// counted by HoldsTagNamed nor written by Export until MoveHeaderTagsFirst has run.
void Container::AddTag(Tag* tag) {
  if (!tag) return;
  tag->owner = this;
  if (IsHeaderTagName(tag->name)) {
    m_headerTags.push_back(tag);
  } else {
    m_tags.push_back(tag);
    ++m_tagNameCounts[tag->name.Entry()];
  }
}

void Container::MoveHeaderTagsFirst() {
  m_tags.insert(m_tags.begin(), m_headerTags.begin(), m_headerTags.end());
  for (const Tag* tag : m_headerTags) ++m_tagNameCounts[tag->name.Entry()];
  // Both lists are deleted with the container, so a tag left in the two of them would be deleted
  // twice.
  m_headerTags.clear();
}

namespace {
// One count per thread, so a measurement has to read it before and after on the thread that does
// the work.
thread_local uint64_t t_tagNamesCompared = 0;
}  // namespace

uint64_t Container::TagNamesCompared() { return t_tagNamesCompared; }

void Container::CountTagNamesCompared(uint64_t n) { t_tagNamesCompared += n; }

bool Container::HoldsTagNamed(const Zun::PString& name) const {
  // The counts are rebuilt at the first question after a rename, so a run of renames costs one
  // pass over the tags.
  if (m_tagNamesRenamed) {
    m_tagNameCounts.clear();
    for (const Tag* tag : m_tags) ++m_tagNameCounts[tag->name.Entry()];
    m_tagNamesRenamed = false;
  }
  ++t_tagNamesCompared;
  return m_tagNameCounts.count(name.Entry()) != 0;
}

// Names must be changed through here, or the counts go on answering for the old name. The owner is
// marked too, since the tag may be held by a container other than this one.
void Container::RenameTag(Tag* tag, const Zun::PString& name) {
  tag->name = name;
  m_tagNamesRenamed = true;
  if (tag->owner) tag->owner->m_tagNamesRenamed = true;
}

// Takes ownership but does not set the child's parent, which CreateChildContainer has done. Null
// is ignored, so that method's result can be passed on unchecked.
void Container::AddChildContainer(Container* child) {
  if (child) m_children.push_back(child);
}

void Container::RemoveOptionalTag(const Zun::PString& name) {
  for (auto it = m_optionalTags.begin(); it != m_optionalTags.end(); ++it) {
    if ((*it)->name == name) {
      Tag* doomed = *it;
      // Erasing ends the use of the iterator, hence the pointer saved before and the return after.
      m_optionalTags.erase(it);
      delete doomed;
      return;
    }
  }
}

// Sets the owner but puts the tag in no list; until it is added to one, no container deletes it.
Tag* Container::CreateTag(int32_t index, Container* container, const Zun::PString& name) {
  Tag* tag = new Tag;
  tag->index = index;
  tag->owner = container;
  tag->name = name;
  return tag;
}

// The child knows its parent but is not yet in the parent's list, and the definition serves here
// just for the saving name: adding the child and calling SetDefinition are left to the caller.
// Null, with an error on the parent, when the type has no definition.
Container* Container::CreateChildContainer(const Zun::PString& name, Container* parent, const Zun::PString& typeName,
                                           TDBTagHandle assetSoup, int32_t index) {
  const Keywords& k = GetKeywords();
  const TDBTagHandle definition = GetContainerDefinition(typeName);
  if (definition.IsNull()) {
    ReportError(MakeMessageText("$dav_container_nocontainerdefinition", {typeName}), parent);
    return nullptr;
  }
  auto* child = new Container;
  child->m_name = name;
  child->m_typeName = typeName;
  child->m_parent = parent;
  child->m_index = index;
  child->m_definitionsRoot = m_definitionsRoot.IsNull() ? DataManager::Instance()->GetDefinitions() : m_definitionsRoot;
  child->m_assetSoup = assetSoup;
  child->m_savingName = definition.GetString(k.savingname);
  return child;
}

void Container::SetExtensions(const TDBTagHandle& soup) { m_extensions.CopySoupFrom(soup); }

bool Container::WriteValueText(Tag* tag, TDBTagHandle& out) {
  out.SetString(tag->name, tag->value);
  return true;
}

bool Container::ExportUndefined(Tag* tag, TDBTagHandle& out) { return WriteValueText(tag, out); }

bool Container::Export(TDBTagHandle& out) {
  const Keywords& k = GetKeywords();
  // A container with extensions writes a copy of them and nothing else; its tags and children are
  // passed over.
  if (!m_extensions.IsNone()) {
    out.RemoveTag(k.extensions);
    TDBTagHandle copy;
    copy.CopySoupFrom(m_extensions);
    out.SetContainer(k.extensions, copy);
    return true;
  }

  bool ok = true;
  for (Tag* tag : m_tags) {
    if (tag->name == k.kind) tag->value = StoredKindOf(tag->value);
    switch (tag->typeCode) {
      case kTagFloat:
        // Float and string values are no longer written once something has failed. In the cases
        // below the call stands before "&& ok", so those values are written regardless and a
        // failure is still remembered.
        if (ok && !ExportFloat(tag, out)) ok = false;
        break;
      case kTagString:
        if (ok && !ExportString(tag, out)) ok = false;
        break;
      case kTagNoType:
        break;
      case kTagInt: ok = ExportInt(tag, out) && ok; break;
      case kTagBool: ok = ExportBool(tag, out) && ok; break;
      case kTagVector2: ok = ExportVector2(tag, out) && ok; break;
      case kTagVector3: ok = ExportVector3(tag, out) && ok; break;
      case kTagVector4: ok = ExportVector4(tag, out) && ok; break;
      case kTagVector5: ok = ExportVector5(tag, out) && ok; break;
      case kTagFloatList: ok = ExportFloatList(tag, out) && ok; break;
      case kTagCombobox: ok = ExportCombobox(tag, out) && ok; break;
      case kTagIntCombobox: ok = ExportIntCombobox(tag, out) && ok; break;
      case kTagListbox: ok = ExportListbox(tag, out) && ok; break;
      case kTagDoubleString: ok = ExportDoubleString(tag, out) && ok; break;
      case kTagKUID: ok = ExportKUID(tag, out) && ok; break;
      case kTagFilePath: ok = ExportFilePath(tag, out) && ok; break;
      case kTagFilePathEdit: ok = ExportFilePathEdit(tag, out) && ok; break;
      case kTagStringKUID: ok = ExportStringKUID(tag, out) && ok; break;
      case kTagKUIDBrowser: ok = ExportKUIDBrowser(tag, out) && ok; break;
      case kTagStringKUIDBrowser: ok = ExportStringKUIDBrowser(tag, out) && ok; break;
      default: ok = ExportUndefined(tag, out) && ok; break;
    }
  }

  for (Container* child : m_children) {
    Zun::PString note;
    note.Setf("now exporting the container %s", child->GetName().c_str());
    if (ErrorHandler* handler = ErrorHandler::Instance()) handler->Trace(note, child);
    // The definition may give a name to save under that differs from the container's own. When two
    // children share a key, the later one replaces the earlier.
    const Zun::PString& key = child->GetSavingName().IsEmpty() ? child->GetName() : child->GetSavingName();
    out.EnsureContainer();
    out.RemoveTag(key);
    TDBTagHandle sub;
    sub.EnsureContainer();
    out.SetContainer(key, sub);
    if (!child->Export(sub)) ok = false;
    // Run after the child's export, even a failed one. Deeper containers had their turn inside
    // that export, so rules run from the innermost outwards; those of the container Export was
    // first called on are left to its caller.
    if (!child->RunContainerRules()) ok = false;
  }
  return ok;
}

}  // namespace DAVLib
