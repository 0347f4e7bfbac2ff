/*
 * Checks single tags and whole containers of an asset against named rules, which callers find
 * through the two registries at the end. A rule answers whether it holds and reports its own
 * findings, though several fail without a message, for example on an empty value. Tag rules read
 * the tag's value, its neighbours in the owning container or containers further up, and some take
 * parameters. Rules about files first make sure that the name stays in the asset's folder and then
 * join it with that folder. The numeric rules all cut the value into fields in the same way.
 */
#include "validation/Rules.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/files/PathUtilities.h"
#include "soup/CNumberText.h"
#include "soup/KUIDParse.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/FilePath.h"
#include "validation/DataManager.h"
#include "validation/Keywords.h"
#include "validation/MessageText.h"
#include "validation/Report.h"
#include "validation/Validator.h"

namespace DAVLib {

namespace {

// The tag registry is allocated with new, so sizeof cannot count its rows. This number must change
// with them, as it is also the count handed to callers.
constexpr size_t kTagRuleCount = 13;

// The fields of text between blanks and commas, as ParseFloatList cuts them.
std::vector<std::string> SplitFields(const char* text) {
  // Starting with one field means the result is never empty: null or empty text gives a single
  // empty field. Each separator ends a field, so "1, 2" gives "1", an empty field and "2".
  std::vector<std::string> fields(1);
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == ' ' || *p == ',') {
      fields.emplace_back();
    } else {
      fields.back().push_back(*p);
    }
  }
  return fields;
}

// Goes from the tag's owner to the owner's grandparent: for a tag in c, with c in b and b in a,
// this is a. Null when one of these steps is missing.
Container* TwoLevelsUp(const Tag* tag) {
  if (!tag->owner || !tag->owner->GetParent()) return nullptr;
  return tag->owner->GetParent()->GetParent();
}

// A rule called without parameters gets an empty string here rather than a null access.
Zun::PString ParameterString(const TDBTagHandle* parameters, const Zun::PString& name) {
  return parameters ? parameters->GetString(name) : Zun::PString();
}

// The asset folder joined with a value from the asset (lower-cased, either
// slash). Only the value is lower-cased: the installation's own folders
// keep their case, and lookups ignore case below the asset folder anyway.
Zun::FilePath AssetRelativePath(Zun::FilePath folder, const Zun::PString& value) {
  Zun::FilePath relative(value.ToLower().c_str());
  relative.ReplaceForwardSlashes();
  folder.AddPath(relative);
  return folder;
}

// Holds when the value is not empty and failing is true for none of its numbers. An empty value
// also gives false, so callers test for it again before they report, and leave it without a
// message.
template <typename Failing>
bool NumericRule(Tag* tag, Failing failing) {
  if (tag->value.IsEmpty()) return false;
  for (float v : ParseFloatList(tag->value.c_str())) {
    if (failing(v)) return false;
  }
  return true;
}

const Container* TopLevelOf(const Container* container) {
  while (container && container->GetParent()) container = container->GetParent();
  return container;
}

}  // namespace

int32_t ParseDecimalInt(const char* text) {
  const char* p = text ? text : "";
  // Kept because the sign is needed again further down if the number does not fit.
  const char* start = p;
  int32_t value = 0;
  bool fits = true;
  if (!ScanDecimalInt(p, value, fits)) return 0;
  if (fits) return value;
  // Out of range: strtol's answer with a 32-bit long, the nearest limit.
  while (*start == ' ' || (*start >= '\t' && *start <= '\r')) ++start;
  // "99999999999" gives INT32_MAX and "-99999999999" gives INT32_MIN.
  return *start == '-' ? INT32_MIN : INT32_MAX;
}

// Gives one value for each field, empty fields included, so the size of the list is the number of
// separators plus one.
std::vector<float> ParseFloatList(const char* text) {
  std::vector<float> values;
  for (const std::string& field : SplitFields(text)) values.push_back(static_cast<float>(ParseDoubleC(field.c_str())));
  return values;
}

// Compares the number of fields in the value with n: "1,2" with n = 3 is reported with the numbers
// 3 and 2. An empty value fails without a message.
bool CheckArraySize(Tag* tag, int32_t n) {
  if (!tag || tag->value.IsEmpty()) return false;
  // Older builds accept any number of values. The test comes after the one for an empty value, so
  // that still fails for them.
  if (DataManager::Instance()->GetCurrentBuild() < 2.89f) return true;
  const int32_t count = static_cast<int32_t>(ParseFloatList(tag->value.c_str()).size());
  if (count == n) return true;
  ReportError(MakeMessageText("$dav_val_arraywrongsize", {tag->name, n, count}), tag);
  return false;
}

// Returns true in each case: a null KUID is worth a warning but does not fail the tag. Tags in the
// obsolete table are exempt, as a null KUID is not even warned about there.
bool WarnIfNullKUID(Tag* tag) {
  if (tag->owner && tag->owner->GetName() == GetKeywords().obsoleteTable) return true;
  if (ParseKUID(tag->value.c_str(), false).IsNull()) {
    ReportWarning(MakeMessageText("$dav_val_nullkuidwarn", {tag->name}), tag);
  }
  return true;
}

// The ordinary tags are searched before the header tags, so they win when both have the name;
// among equals the first is returned. A null container gives null, which lets callers pass a tag's
// owner unchecked.
Tag* FindOwnedTag(const Container* container, const Zun::PString& name) {
  if (!container) return nullptr;
  for (Tag* tag : container->GetTags()) {
    if (tag->name == name) return tag;
  }
  for (Tag* tag : container->GetHeaderTags()) {
    if (tag->name == name) return tag;
  }
  return nullptr;
}

// ---- tag rules

bool RuleIsTracksideType(Tag* tag, TDBTagHandle*) {
  // The tag is only allowed beside a type tag with the trackside value. A missing type is reported
  // on the tag itself, a wrong one on the type tag, where the value has to be changed.
  const Keywords& k = GetKeywords();
  Tag* type = FindOwnedTag(tag->owner, k.type);
  if (!type) {
    ReportError(MakeMessageText("$dav_val_notype", {tag->name, k.type, k.trackside}), tag);
    return false;
  }
  if (type->value != k.trackside) {
    ReportError(MakeMessageText("$dav_val_wrongtype", {type->name, k.trackside, tag->name}), type);
    return false;
  }
  return true;
}

bool RuleIsNotTraincar(Tag* tag, TDBTagHandle*) {
  const Keywords& k = GetKeywords();
  // The kind is read from the owner's asset soup and not from the tags beside this one. A tag
  // without an owner passes.
  if (!tag->owner || tag->owner->GetAssetSoup().GetString(k.kind) != k.traincar) return true;
  ReportError(MakeMessageText("$dav_val_not_type", {tag->name, k.traincar}));
  return false;
}

// Only the presence of the other tag counts; its value is not looked at.
bool RuleNeedCollateMeshes(Tag* tag, TDBTagHandle*) {
  const Keywords& k = GetKeywords();
  if (FindOwnedTag(tag->owner, k.collateMeshes)) return true;
  ReportError(MakeMessageText("$dav_val_nocollatemeshes", {tag->name, k.collateMeshes}), tag);
  return false;
}

// Fails for numbers below zero only, so 0 itself passes.
bool RuleIsPositive(Tag* tag, TDBTagHandle*) {
  if (NumericRule(tag, [](float v) { return v < 0.0f; })) return true;
  if (!tag->value.IsEmpty()) ReportError(MakeMessageText("$dav_val_notpositive", {tag->name}), tag);
  return false;
}

// One zero among several numbers is enough to fail: "1,0,2" is reported once, for the whole tag.
bool RuleIsNotZero(Tag* tag, TDBTagHandle*) {
  if (NumericRule(tag, [](float v) { return v == 0.0f; })) return true;
  if (!tag->value.IsEmpty()) ReportError(MakeMessageText("$dav_val_notzero", {tag->name}), tag);
  return false;
}

// Both limits belong to the range: with min 0 and max 1, "0,1" passes and "1.5" is reported.
bool RuleRange(Tag* tag, TDBTagHandle* parameters) {
  const Keywords& k = GetKeywords();
  const double min = ParseDoubleC(ParameterString(parameters, k.min).c_str());
  const double max = ParseDoubleC(ParameterString(parameters, k.max).c_str());
  if (NumericRule(tag, [&](float v) { return v < min || v > max; })) return true;
  if (!tag->value.IsEmpty()) ReportError(MakeMessageText("$dav_val_notwithinrange", {tag->name, min, max}), tag);
  return false;
}

bool RuleArraySize(Tag* tag, TDBTagHandle* parameters) {
  const Keywords& k = GetKeywords();
  // Without a size parameter there is nothing to compare with, and the rule fails without a
  // message.
  if (!parameters || !parameters->HasTag(k.size)) return false;
  return CheckArraySize(tag, ParseDecimalInt(parameters->GetString(k.size).c_str()));
}

// A tag must not have the same name as the container it stands in.
bool RuleNotOwnParent(Tag* tag, TDBTagHandle*) {
  if (!tag->owner || tag->name != tag->owner->GetName()) return true;
  ReportError(MakeMessageText("$dav_val_notownparent"), tag);
  return false;
}

// Needs the mesh already held for the container two levels up, so that mesh must have been loaded
// before this rule runs. With no such container or no mesh the rule fails without a message.
bool RuleMustBeOwnParent(Tag* tag, TDBTagHandle*) {
  DataManager* manager = DataManager::Instance();
  Container* holder = TwoLevelsUp(tag);
  const HeldResource* mesh = holder ? manager->GetHeldResource(holder) : nullptr;
  if (!mesh) return false;
  if (mesh->HasAttachmentName(tag->value)) return true;
  // Kept in a local because the message argument only points at its characters.
  const std::string shown = InAssetFolder(mesh->GetFilePath().c_str());
  ReportError(MakeMessageText("$dav_val_mustbeownparent", {tag->value, shown.c_str()}), tag);
  return false;
}

// Each number in the value must be the name of a child of the lights container, which is looked
// for among the children of the container two levels above the tag's owner level.
bool RuleMustBeInLightContainer(Tag* tag, TDBTagHandle*) {
  const Keywords& k = GetKeywords();
  const Container* lights = nullptr;
  if (const Container* holder = TwoLevelsUp(tag)) {
    for (const Container* child : holder->GetChildren()) {
      if (child->GetName() == k.lights) {
        lights = child;
        break;
      }
    }
  }
  // Also reached when there is no container two levels up, with the same message.
  if (!lights) {
    ReportError(MakeMessageText("$dav_val_musthavealightcontainer"), tag);
    return false;
  }
  // The loop goes on after a miss, so that each number without a light gets its own error.
  bool ok = true;
  for (const std::string& field : SplitFields(tag->value.c_str())) {
    const int32_t number = ParseDecimalInt(field.c_str());
    Zun::PString name;
    // The number is written out again before it is compared, so a field "01" matches a light named
    // "1".
    name.Setf("%d", number);
    bool found = false;
    for (const Container* light : lights->GetChildren()) found = found || light->GetName() == name;
    if (!found) {
      ReportError(MakeMessageText("$dav_val_mustbeinlightcontainer", {number}), tag);
      ok = false;
    }
  }
  return ok;
}

// The parameters name two tags that must both stand in the owning container. If only the first is
// there, the second is reported as missing; if neither is, both errors are given.
bool RuleMustBePaired(Tag* tag, TDBTagHandle* parameters) {
  const Keywords& k = GetKeywords();
  // An initial count of zero needs no partner. The same keyword serves below as the name of the
  // first parameter.
  if (tag->name == k.initialCount && tag->value == k.zero) return true;
  const Zun::PString a = ParameterString(parameters, k.zero);
  const Zun::PString b = ParameterString(parameters, k.one);
  const bool hasA = FindOwnedTag(tag->owner, a) != nullptr;
  const bool hasB = FindOwnedTag(tag->owner, b) != nullptr;
  if (!hasA) ReportError(MakeMessageText("$dav_val_mustbepaired", {b, a}), tag);
  if (!hasB) ReportError(MakeMessageText("$dav_val_mustbepaired", {a, b}), tag);
  return hasA && hasB;
}

// A file name that leaves the asset's folder was reported before the walk;
// the rules neither test nor name a file of another asset.
bool RuleFileExists(Tag* tag, TDBTagHandle*) {
  const Keywords& k = GetKeywords();
  // Fails without a message here.
  if (tag->value.IsEmpty() || !StaysInFolder(tag->value.c_str())) return false;
  Zun::FilePath folder = CurrentAssetFolderPath();
  if (tag->owner && tag->owner->GetName() == k.sound) {
    const Container* top = TopLevelOf(tag->owner);
    // In a map asset, files named in a sound container are looked up in a folder of that name
    // below the asset's own. The type is read from the topmost container, since the sound
    // container may lie deeper.
    if (top->GetAssetSoup().GetString(k.type) == k.map) folder.AddPath(k.sound.c_str());
  }
  if (Zun::File::Exists(AssetRelativePath(folder, tag->value))) return true;
  const Zun::PString text = MakeMessageText("$dav_val_file_dne", {tag->value});
  // The build decides only how the missing file is reported; the rule fails either way.
  if (DataManager::Instance()->GetCurrentBuild() >= 3.4f) {
    ReportError(text, tag);
  } else {
    ReportWarning(text, tag);
  }
  return false;
}

bool RuleScriptFileExists(Tag* tag, TDBTagHandle*) {
  if (tag->value.IsEmpty()) return false;
  // A value that begins with a slash is accepted without a look at the disk. This has to come
  // before the folder test and the join with the asset folder.
  if (tag->value.Find("/") == 0) return true;
  if (!StaysInFolder(tag->value.c_str())) return false;
  // In a packed content set the files are not looked for. The folder test above still applies to
  // it.
  if (IsCurrentContentSetPacked()) return true;
  Zun::FilePath path = AssetRelativePath(CurrentAssetFolderPath(), tag->value);
  // Each extension is tried on a fresh copy of path, so the second attempt does not build on the
  // first. One existing file is enough.
  Zun::FilePath candidate = path;
  if (Zun::File::Exists(candidate.SetExt("gse"))) return true;
  candidate = path;
  if (Zun::File::Exists(candidate.SetExt("gs"))) return true;
  ReportError(MakeMessageText("$dav_val_scriptfiledne", {tag->value}), tag);
  return false;
}

// ---- container rules

// Calls report(i, j) for every pair i < j of items with the same name, in
// the order of a walk over i and then over the later j, at a cost of one
// look-up per item and one call per pair.
template <typename Items, typename NameOf, typename Report>
void ForEachSameNamedPair(const Items& items, NameOf nameOf, Report report) {
  // Names are compared by their interned entry, so equal names share a key without their
  // characters being read again. Each list is in ascending order because the items are added in
  // order.
  std::unordered_map<const Zun::PStringEntry*, std::vector<size_t>> positions;
  for (size_t i = 0; i < items.size(); ++i) positions[nameOf(items[i]).Entry()].push_back(i);
  Container::CountTagNamesCompared(items.size());
  // Names that occur once are dropped, so the second walk passes over their items.
  std::erase_if(positions, [](const auto& item) { return item.second.size() < 2; });
  for (size_t i = 0; i < items.size(); ++i) {
    const auto it = positions.find(nameOf(items[i]).Entry());
    if (it == positions.end()) continue;
    const std::vector<size_t>& same = it->second;
    // Starting after i gives each pair once and never pairs an item with itself. For the names a,
    // b, a, a the list of a is 0, 2, 3 and the calls are (0,2), (0,3) and (2,3).
    for (auto j = std::upper_bound(same.begin(), same.end(), i); j != same.end(); ++j) report(i, *j);
  }
}

// Children and tags are checked apart, so a child and a tag may share a name. Reports come per
// pair: three children of one name give three errors.
bool RuleUniqueNames(Container* container, TDBTagHandle*) {
  bool ok = true;
  const auto& children = container->GetChildren();
  ForEachSameNamedPair(children, [](const Container* c) -> const Zun::PString& { return c->GetName(); },
                       [&](size_t i, size_t j) {
                         // The error is tied to the later of the two, leaving the first use of the
                         // name unmarked.
                         ReportError(MakeMessageText("$dav_val_duplicatecontainername",
                                                     {children[i]->GetName(), container->GetName()}),
                                     children[j]);
                         ok = false;
                       });
  // Header tags are not in this list and so are not compared.
  const auto& tags = container->GetTags();
  ForEachSameNamedPair(tags, [](const Tag* t) -> const Zun::PString& { return t->name; }, [&](size_t i, size_t j) {
    ReportError(MakeMessageText("$dav_val_duplicatetagname", {tags[i]->name, container->GetName()}), tags[j]);
    ok = false;
  });
  return ok;
}

bool RuleHasValidTextureFile(Container* container, TDBTagHandle*) {
  const Keywords& k = GetKeywords();
  // Comes first, so a packed content set passes even when no texture is named.
  if (IsCurrentContentSetPacked()) return true;
  Tag* named = nullptr;
  // The first tag with either name decides; a later one is not looked at.
  for (Tag* tag : container->GetTags()) {
    if (tag->name == k.texture || tag->name == k.assetFilename) {
      named = tag;
      break;
    }
  }
  if (!named) {
    ReportError(MakeMessageText("$dav_val_texturefilenotspecified"));
    return false;
  }
  // A name that leaves the folder fails without a message, before a path is made from it.
  if (!StaysInFolder(named->value.c_str())) return false;
  const Zun::FilePath path = AssetRelativePath(CurrentAssetFolderPath(), named->value);
  Zun::FilePath candidate = path;
  // Either form will do: the "texture" file is tried first, then its "texture.txt" source.
  if (Zun::File::Exists(candidate.SetExt("texture"))) return true;
  candidate = path;
  if (Zun::File::Exists(candidate.SetExt("texture.txt"))) return true;
  ReportError(MakeMessageText("$dav_val_texturefiledne", {named->value}), named);
  return false;
}

namespace {

// The top level's "mesh-table" child, or null (also below the top level).
const Container* TopLevelMeshTable(const Container* container) {
  // With null returned here, both mesh-table rules pass for this container.
  if (!container->IsValidated()) return nullptr;
  for (const Container* child : container->GetChildren()) {
    if (child->GetName() == GetKeywords().meshTable) return child;
  }
  return nullptr;
}

}  // namespace

// Without a mesh table there is nothing to judge: both mesh-table rules
// pass silently then.
bool RuleMeshTableHasShadow(Container* container, TDBTagHandle*) {
  // Only the table's direct entries are compared by name. A missing shadow is just a warning, yet
  // the rule still returns false.
  const Container* table = TopLevelMeshTable(container);
  if (!table) return true;
  for (const Container* entry : table->GetChildren()) {
    if (entry->GetName() == GetKeywords().shadow) return true;
  }
  ReportWarning(MakeMessageText("$dav_val_shadow_missing"), container);
  return false;
}

// Looks for one entry that is created automatically. Entries without the auto-create tag do not
// count as visible.
bool RuleMeshTableHasVisibleMesh(Container* container, TDBTagHandle*) {
  const Keywords& k = GetKeywords();
  const Container* table = TopLevelMeshTable(container);
  if (!table) return true;
  for (const Container* entry : table->GetChildren()) {
    const Tag* autoCreate = FindOwnedTag(entry, k.autoCreate);
    // This compares text and not numbers: whatever differs from the zero keyword counts as
    // switched on, an empty value too.
    if (autoCreate && autoCreate->value != k.zero) return true;
  }
  ReportWarning(MakeMessageText("$dav_val_no_visible_mesh"), container);
  return false;
}

const ContainerRuleEntry* GetContainerRuleRegistry(size_t& count) {
  static const ContainerRuleEntry kRegistry[] = {
      {"uniquenames", &RuleUniqueNames},
      {"hasvalidtexturefile", &RuleHasValidTextureFile},
      {"meshtablehasshadow", &RuleMeshTableHasShadow},
      {"meshtablehasvisiblemesh", &RuleMeshTableHasVisibleMesh},
  };
  // Taken from the array itself, so a new row needs no other change here.
  count = sizeof(kRegistry) / sizeof(kRegistry[0]);
  return kRegistry;
}

const TagRuleEntry* GetTagRuleRegistry(size_t& count) {
  // Made on first use and never destroyed, like the keywords, so the
  // interned keywords outlive every tag.
  static const TagRuleEntry* const kRegistry = new TagRuleEntry[kTagRuleCount]{
      {Zun::PString("istracksidetype"), &RuleIsTracksideType},
      {Zun::PString("isnottraincar"), &RuleIsNotTraincar},
      {Zun::PString("needcollatemeshes"), &RuleNeedCollateMeshes},
      {Zun::PString("ispositive"), &RuleIsPositive},
      {Zun::PString("isnotzero"), &RuleIsNotZero},
      {Zun::PString("scriptfileexists"), &RuleScriptFileExists},
      {Zun::PString("fileexists"), &RuleFileExists},
      {Zun::PString("range"), &RuleRange},
      {Zun::PString("arraysize"), &RuleArraySize},
      {Zun::PString("notownparent"), &RuleNotOwnParent},
      {Zun::PString("mustbeownparent"), &RuleMustBeOwnParent},
      {Zun::PString("mustbeinlightcontainer"), &RuleMustBeInLightContainer},
      {Zun::PString("mustbepaired"), &RuleMustBePaired},
  };
  // Must agree with the rows above: callers walk this many entries from the returned pointer. The
  // table is shared and must not be deleted by them.
  count = kTagRuleCount;
  return kRegistry;
}

}  // namespace DAVLib
