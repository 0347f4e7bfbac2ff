// The per-type writers of Container::Export: each runs the tag's rules and
// its type's checks and stores the typed value. Whatever a writer reports,
// it still stores the value.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/zun/standard/FilePath.h"
#include "soup/CNumberText.h"
#include "soup/KUIDParse.h"
#include "validation/Container.h"
#include "validation/DataManager.h"
#include "validation/Keywords.h"
#include "validation/MessageText.h"
#include "validation/Report.h"
#include "validation/Rules.h"
#include "validation/Tag.h"
#include "validation/Validator.h"

namespace DAVLib {

namespace {

Zun::PString OwnerName(const Tag* tag) { return tag->owner ? tag->owner->GetName() : Zun::PString(); }

// A finding about the tag, formatted with its name and its container's.
Zun::PString TagText(const char* key, const Tag* tag) { return MakeMessageText(key, {tag->name, OwnerName(tag)}); }

void StoreFloatList(const Tag* tag, TDBTagHandle& out) {
  const std::vector<float> values = ParseFloatList(tag->value.c_str());
  out.SetFloatList(tag->name, values.data(), static_cast<uint32_t>(values.size()));
}

// False, reported, for a tag without a name.
bool HasName(Tag* tag) {
  if (!tag->name.IsEmpty()) return true;
  ReportError(TagText("$dav_container_emptyname", tag), tag);
  return false;
}

KUID ValueKUID(const Tag* tag) { return tag->value.IsEmpty() ? kNullKUID : ParseKUID(tag->value.c_str(), false); }

bool VectorWriter(Tag* tag, TDBTagHandle& out, int32_t size) {
  bool result = tag->RunRules();
  if (!CheckArraySize(tag, size)) result = false;
  StoreFloatList(tag, out);
  return result;
}

// Whether the file name ends in "." + ext, ignoring case (ext may hold
// more than one dot, as "lm.txt").
bool HasExtension(const Zun::FilePath& path, const char* ext) {
  const std::string name = path.GetFileName();
  const std::string suffix = std::string(".") + ext;
  if (name.size() <= suffix.size()) return false;
  return strcasecmp(name.c_str() + name.size() - suffix.size(), suffix.c_str()) == 0;
}

bool HasAnyExtension(const Zun::FilePath& path, std::initializer_list<const char*> extensions) {
  return std::any_of(extensions.begin(), extensions.end(), [&](const char* ext) { return HasExtension(path, ext); });
}

// The tag's container and its ancestors below the top level, outermost
// first, joined by "\".
std::string ContainerPath(const Container* container) {
  std::vector<std::string> names;
  for (; container && container->GetParent(); container = container->GetParent()) {
    names.emplace_back(container->GetName().c_str());
  }
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!path.empty()) path += '\\';
    path += *it;
  }
  return path;
}

// A held mesh of container that lacks the chosen attachment.
bool ReportMeshWithoutAttachment(const Tag* tag, const Container* container, Tag* reported) {
  const HeldResource* mesh = container ? DataManager::Instance()->GetHeldResource(const_cast<Container*>(container))
                                       : nullptr;
  if (!mesh) return false;
  ReportError(MakeMessageText("$dav_container_notavalidpossibility",
                              {tag->value, OwnerName(tag), InAssetFolder(mesh->GetFilePath().c_str()).c_str()}),
              reported);
  return true;
}

}  // namespace

bool Container::ExportFloat(Tag* tag, TDBTagHandle& out) {
  const bool result = tag->RunRules();
  out.SetFloat(tag->name, static_cast<float>(ParseDoubleC(tag->value.c_str())));
  return result;
}

bool Container::ExportString(Tag* tag, TDBTagHandle& out) {
  bool result = true;
  if (!tag->value.IsEmpty()) {
    result = tag->RunRules();
  } else if (!tag->emptyIsError) {
    ReportWarning(TagText("$dav_container_emptystringwarn", tag), tag);
  } else {
    const bool oldSound = tag->owner && DataManager::Instance()->GetCurrentBuild() * 100.0 < 310.0 &&
                          tag->owner->GetName() == GetKeywords().sound;
    if (!oldSound) {
      ReportError(TagText("$dav_container_emptystringerr", tag), tag);
      result = false;
    }
  }
  out.SetString(tag->name, tag->value);
  return result;
}

bool Container::ExportInt(Tag* tag, TDBTagHandle& out) {
  const bool result = tag->RunRules();
  out.SetInt(tag->name, ParseDecimalInt(tag->value.c_str()));
  return result;
}

bool Container::ExportBool(Tag* tag, TDBTagHandle& out) {
  const bool result = tag->RunRules();
  out.SetInt(tag->name, tag->value == GetKeywords().one ? 1 : 0);
  return result;
}

bool Container::ExportVector2(Tag* tag, TDBTagHandle& out) { return VectorWriter(tag, out, 2); }
bool Container::ExportVector3(Tag* tag, TDBTagHandle& out) { return VectorWriter(tag, out, 3); }
bool Container::ExportVector4(Tag* tag, TDBTagHandle& out) { return VectorWriter(tag, out, 4); }
bool Container::ExportVector5(Tag* tag, TDBTagHandle& out) { return VectorWriter(tag, out, 5); }

bool Container::ExportFloatList(Tag* tag, TDBTagHandle& out) {
  const bool result = tag->RunRules();
  StoreFloatList(tag, out);
  return result;
}

namespace {

// The checks ExportCombobox and ExportListbox share.
bool ChooserChecks(Tag* tag, bool combobox) {
  const Keywords& k = GetKeywords();
  DataManager* manager = DataManager::Instance();
  bool result = true;
  if (tag->value.IsEmpty()) {
    ReportError(TagText(combobox ? "$dav_container_emptycombobox" : "$dav_container_emptylistbox", tag), tag);
  }
  Container* container = tag->owner;
  if (tag->hasSource && !manager->IsRegisteredName(tag->value, tag->source)) {
    const Zun::PString typeName = container ? container->GetTypeName() : Zun::PString();
    const bool attachment = tag->source == k.attachment;
    if (attachment && typeName == k.meshElement) {
      if (const Tag* parentName = FindOwnedTag(container, k.attParent)) {
        const Container* parent = container->GetParent();
        for (const Container* sibling : parent ? parent->GetChildren() : std::vector<Container*>()) {
          if (sibling->GetName() == parentName->value && ReportMeshWithoutAttachment(tag, sibling, tag)) {
            result = false;
          }
        }
      } else {
        ReportError(MakeMessageText("$dav_container_noattparent", {container->GetName()}), tag);
        result = false;
      }
    } else if (attachment && combobox && (typeName == k.effectCorona || typeName == k.effectAttachment)) {
      const Container* holder = container->GetParent() ? container->GetParent()->GetParent() : nullptr;
      if (ReportMeshWithoutAttachment(tag, holder, tag)) result = false;
    } else if (!manager->alias && !manager->meshProblemReported) {
      ReportError(MakeMessageText("$dav_container_notavalidpossibility2",
                                  {tag->name, tag->value, ContainerPath(container).c_str()}),
                  tag);
      result = false;
    }
  }
  if (!tag->RunRules()) result = false;
  return result;
}

}  // namespace

bool Container::ExportCombobox(Tag* tag, TDBTagHandle& out) {
  const bool result = ChooserChecks(tag, true);
  out.SetString(tag->name, tag->value);
  return result;
}

bool Container::ExportListbox(Tag* tag, TDBTagHandle& out) {
  const bool result = ChooserChecks(tag, false);
  out.SetString(tag->name, tag->value);
  return result;
}

bool Container::ExportIntCombobox(Tag* tag, TDBTagHandle& out) {
  if (tag->value.IsEmpty()) ReportError(TagText("$dav_container_emptycombobox", tag), tag);
  const bool result = tag->RunRules();
  out.SetInt(tag->name, ParseDecimalInt(tag->value.c_str()));
  return result;
}

bool Container::ExportDoubleString(Tag* tag, TDBTagHandle& out) {
  bool result = HasName(tag);
  if (tag->value.IsEmpty()) {
    ReportWarning(TagText("$dav_container_emptystringwarn", tag), tag);
    result = false;
  }
  if (!tag->RunRules()) result = false;
  RenameTag(tag, tag->name.ToLower());
  out.SetString(tag->name, tag->value);
  return result;
}

bool Container::ExportKUID(Tag* tag, TDBTagHandle& out) {
  const bool result = tag->RunRules();
  out.SetKUID(tag->name, ValueKUID(tag));
  return result;
}

bool Container::ExportStringKUID(Tag* tag, TDBTagHandle& out) {
  bool result = HasName(tag);
  if (!tag->RunRules()) result = false;
  RenameTag(tag, tag->name.ToLower());
  out.SetKUID(tag->name, ValueKUID(tag));
  return result;
}

bool Container::ExportKUIDBrowser(Tag* tag, TDBTagHandle& out) {
  bool result = tag->RunRules();
  if (!WarnIfNullKUID(tag)) result = false;
  out.SetKUID(tag->name, ValueKUID(tag));
  return result;
}

bool Container::ExportStringKUIDBrowser(Tag* tag, TDBTagHandle& out) {
  bool result = HasName(tag);
  if (!tag->RunRules()) result = false;
  if (!WarnIfNullKUID(tag)) result = false;
  out.SetKUID(tag->name, ValueKUID(tag));
  return result;
}

namespace {

bool FilePathWriter(Tag* tag, TDBTagHandle& out, bool editable) {
  const Keywords& k = GetKeywords();
  bool result = true;
  if (tag->value.IsEmpty()) {
    ReportError(TagText("$dav_container_emptystringwarn", tag), tag);
    result = false;
  }
  Zun::FilePath path(tag->value.c_str());
  path.ReplaceForwardSlashes();
  if (tag->datatype == k.meshes) {
    if (!HasAnyExtension(path, {"im", "lm", editable ? "txt" : "lm.txt", "pm", "srt"})) {
      ReportError(TagText("$dav_container_nomeshext", tag), tag);
    }
  } else if (tag->datatype == k.image) {
    if (!HasAnyExtension(path, {"bmp", "tga", "jpg", "texture", "txt"})) {
      ReportError(TagText("$dav_container_nopictureext", tag), tag);
    }
  } else if (tag->datatype == k.animation) {
    if (!HasExtension(path, "kin")) ReportError(TagText("$dav_container_noanimationext", tag), tag);
  }
  if (!tag->RunRules()) result = false;
  if (path.IsExt("txt")) path.SetExt(nullptr);
  // The stored value keeps the configuration files' own separator.
  std::string stored = path.c_str();
  std::replace(stored.begin(), stored.end(), '/', '\\');
  out.SetString(tag->name, Zun::PString(stored.c_str()));
  return result;
}

}  // namespace

bool Container::ExportFilePath(Tag* tag, TDBTagHandle& out) { return FilePathWriter(tag, out, false); }
bool Container::ExportFilePathEdit(Tag* tag, TDBTagHandle& out) { return FilePathWriter(tag, out, true); }

}  // namespace DAVLib
