// Old asset kinds named their meshes implicitly (from the asset's file
// name, "mode0"/"mode1", a single "mesh" or an "attachment" container) and
// listed bogeys as single KUID tags; these builders write the explicit
// "mesh-table", "bogeys" and "cameralist" containers of build 2.9.

#include <string>

#include "soup/FloatArray.h"
#include "soup/TDBTagHandle.h"
#include "validation/Keywords.h"
#include "validation/SoupChildren.h"
#include "validation/Validator.h"
#include "validation/upgrade/ConfigUpgrade.h"
#include "validation/upgrade/UpgradeMesh.h"

namespace DAVLib {

namespace {

using Zun::PString;

PString Joined(const std::string& text) { return PString(text.c_str()); }

// Only the body and a single "mesh" pass 1 here; the shadow passes 0.
TDBTagHandle MeshEntry(const PString& mesh, int32_t autoCreate) {
  const Keywords& k = GetKeywords();
  TDBTagHandle entry;
  entry.EnsureContainer();
  entry.SetString(k.mesh, mesh);
  entry.SetInt(k.autoCreate, autoCreate);
  return entry;
}

// "<name><suffix>/<name><suffix>.pm": a mesh in a folder of its own name.
PString MeshInOwnFolder(const PString& fileName, const char* suffix) {
  // A fileName of "loco" with the suffix "_body" gives "loco_body/loco_body.pm".
  const std::string part = std::string(fileName.c_str()) + suffix;
  return Joined(part + "/" + part + ".pm");
}

// Checks neither for an existing mesh table nor for an empty fileName; UpgradeKind tests both
// before it calls the builders that end here.
void StoreBodyAndShadow(TDBTagHandle& soup, const PString& body, const PString& fileName) {
  const Keywords& k = GetKeywords();
  TDBTagHandle table;
  table.EnsureContainer();
  TDBTagHandle main = MeshEntry(body, 1);
  TDBTagHandle shadow = MeshEntry(MeshInOwnFolder(fileName, "_shadow"), 0);
  table.SetContainer(k.defaultWord, main);
  table.SetContainer(k.shadow, shadow);
  soup.SetContainer(k.meshTable, table);
}

// Adds an entry for the bogey tag when it names a bogey, removing the tag;
// true when it did.
bool TakeBogey(TDBTagHandle& soup, const PString& tag, int32_t reversed, TDBTagHandle& bogeys, int32_t& next) {
  const Keywords& k = GetKeywords();
  const KUID bogey = soup.GetKUID(tag, kNullKUID);
  // A missing tag yields the null default, so absence and a null KUID end alike: nothing is added,
  // and a tag that is there stays in the soup.
  if (bogey.IsNull()) return false;
  TDBTagHandle entry;
  entry.EnsureContainer();
  entry.SetKUID(k.bogey, bogey);
  entry.SetInt(k.reversed, reversed);
  // The index advances only when an entry is stored, so the list keys run 0, 1, 2 without gaps
  // whatever numbers the old tags had.
  bogeys.SetContainer(Formatted("%d", next++), entry);
  soup.RemoveTag(tag);
  return true;
}

// The entry key is the mode in lower case, while the mesh path keeps its case: a mode of "Left"
// gives the key "left" and the mesh "Left/Left.im". An empty or missing mode adds nothing and
// leaves its tag alone.
void AddJunctionEntry(TDBTagHandle& table, TDBTagHandle& soup, const PString& modeTag, const PString& autoCreate) {
  const Keywords& k = GetKeywords();
  const PString mode = soup.GetString(modeTag);
  if (mode.IsEmpty()) return;
  TDBTagHandle entry;
  entry.EnsureContainer();
  entry.SetString(k.mesh, Formatted("%s/%s.im", mode.c_str(), mode.c_str()));
  entry.SetString(k.autoCreate, autoCreate);
  table.SetContainer(mode.ToLower(), entry);
  soup.RemoveTag(modeTag);
}

}  // namespace

// The body lies directly in the asset's folder, unlike the shadow: "b1" gives "b1.pm" and
// "b1_shadow/b1_shadow.pm".
void BuildBogeyMeshTable(TDBTagHandle& soup, const PString& fileName) {
  StoreBodyAndShadow(soup, Joined(std::string(fileName.c_str()) + ".pm"), fileName);
}

void BuildTraincarMeshTable(TDBTagHandle& soup, const PString& fileName) {
  StoreBodyAndShadow(soup, MeshInOwnFolder(fileName, "_body"), fileName);
}

// Unnumbered tags come first and count as index 0, so when either is taken the numbered ones are
// read from 1. With "bogey", "bogey-r" and "bogey-1", the list gets keys 0, 1 and 2, and the loop
// stops at index 2.
void BuildTraincarBogeys(TDBTagHandle& soup) {
  const Keywords& k = GetKeywords();
  TDBTagHandle bogeys;
  bogeys.EnsureContainer();
  int32_t next = 0;
  int32_t start = 0;
  if (TakeBogey(soup, k.bogey, 0, bogeys, next)) start = 1;
  if (TakeBogey(soup, k.bogeyR, 1, bogeys, next)) start = 1;
  for (int32_t i = start;; ++i) {
    // Both forms are tried before the test, so an index with only its "-r" tag still counts; the
    // first index with neither ends the list.
    const bool plain = TakeBogey(soup, Formatted("bogey-%d", i), 0, bogeys, next);
    const bool reversed = TakeBogey(soup, Formatted("bogey-%d-r", i), 1, bogeys, next);
    if (!plain && !reversed) break;
  }
  // Stored even when no bogey was found, which leaves an empty list.
  soup.SetContainer(k.bogeys, bogeys);
}

void BuildJunctionMeshTable(TDBTagHandle& soup) {
  const Keywords& k = GetKeywords();
  // Stored first and filled afterwards: the soup shares the container, so
  // the entries added below are what it holds.
  TDBTagHandle table;
  table.EnsureContainer();
  soup.SetContainer(k.meshTable, table);
  // The two modes differ only in their auto-create value: one for the first, zero for the second.
  AddJunctionEntry(table, soup, k.mode0, k.one);
  AddJunctionEntry(table, soup, k.mode1, k.zero);
}

void BuildInteriorMeshTable(TDBTagHandle& soup) {
  const Keywords& k = GetKeywords();
  TDBTagHandle table;
  table.EnsureContainer();
  const TDBTagHandle attachments = soup.GetContainer(k.attachment);
  if (!attachments.IsNull()) {
    ForEachChild(attachments, [&](const PString& name, const TDBTagHandle& child) {
      TDBTagHandle entry;
      if (!child.IsNull() && child->GetType() == kSoupTypeContainer) {
        // The old child itself becomes the entry, so its other tags come along. One that names an
        // attachment point but no parent is tied to the default entry, which the "mesh" tag below
        // supplies.
        entry = child;
        if (entry.HasTag(k.att) && !entry.HasTag(k.attParent)) entry.SetString(k.attParent, k.defaultWord);
      }
      table.SetContainer(name, entry);
    });
    soup.RemoveTag(k.attachment);
  }
  if (soup.HasTag(k.mesh)) {
    TDBTagHandle main = MeshEntry(soup.GetString(k.mesh), 1);
    table.SetContainer(k.defaultWord, main);
    soup.RemoveTag(k.mesh);
  }
  // Stored even when the asset had neither attachments nor a mesh.
  soup.SetContainer(k.meshTable, table);
}

void BuildInteriorCameras(TDBTagHandle& soup) {
  const Keywords& k = GetKeywords();
  if (soup.HasTag(k.camera)) {
    TDBTagHandle list = soup.GetContainer(k.cameralist);
    if (list.IsNull()) {
      list.EnsureContainer();
      soup.SetContainer(k.cameralist, list);
    }
    // The number of cameras already listed names the new one: after two entries it is "camera2".
    const int32_t n = static_cast<int32_t>(list.CountTags());
    FloatArray values;
    soup.GetFloatList(k.camera, values);
    // Room for two more values has to exist before the writes below, which advance count by hand.
    // Four old values become six, the last two zero.
    GrowFloatArray(values, values.count + 2);
    values.data[values.count++] = 0.0f;
    values.data[values.count++] = 0.0f;
    list.SetFloatList(Formatted("camera%d", n), values.data, values.count);
    FreeFloatArray(values);
    soup.RemoveTag(k.camera);
  }
  // Runs with or without an old camera, and keeps a default that is already set.
  if (!soup.HasTag(k.cameradefault)) soup.SetInt(k.cameradefault, 0);
}

void BuildSceneryMeshTable(TDBTagHandle& soup, const PString& fileName) {
  const Keywords& k = GetKeywords();
  const std::string meshName = std::string(fileName.c_str()) + ".im";
  TDBTagHandle main;
  main.EnsureContainer();
  main.SetInt(k.autoCreate, 1);
  main.SetString(k.mesh, Joined(meshName));
  if (soup.GetInt(k.autoAnimation, 0) != 0) {
    main.SetString(k.anim, k.animKin);
    main.SetFloat(k.animationLoopSpeed, 1.0f);
  }
  // Goes whatever its value, once the test above has read it.
  soup.RemoveTag(k.autoAnimation);

  // The table stores the mesh name relative to the asset, but loading it needs the path within the
  // current asset's folder.
  Zun::FilePath meshPath = CurrentAssetFolderPath();
  meshPath.AddPath(meshName.c_str());
  const int32_t count = CountNamedAttachments(meshPath);
  if (count > 0) {
    // The label tags stay in the soup until the upgrade's later step.
    const PString colour = soup.GetString(k.fontcolor);
    const PString size = soup.GetString(k.fontsize);
    TDBTagHandle effects;
    effects.EnsureContainer();
    // One effect per counted point: a count of 2 gives keys 0 and 1 on "a.name0" and "a.name1".
    // Colour and size are copied only when the old labels had them.
    for (int32_t j = 0; j < count; ++j) {
      TDBTagHandle effect;
      effect.EnsureContainer();
      effect.SetString(k.kind, k.name);
      effect.SetString(k.att, Formatted("a.name%d", j));
      if (!colour.IsEmpty()) effect.SetString(k.fontcolor, colour);
      if (!size.IsEmpty()) effect.SetString(k.fontsize, size);
      // With a name already set, NameUnnamedEffects later leaves these effects as they are instead
      // of putting in their keys.
      effect.SetString(k.name, k.name);
      effects.SetContainer(Formatted("%d", j), effect);
    }
    main.SetContainer(k.effects, effects);
  }

  TDBTagHandle table;
  table.EnsureContainer();
  table.SetContainer(k.defaultWord, main);
  // Has to be read here, because UpgradeAssetConfig drops this tag once a mesh table exists. A
  // value of "lamp" gives "lamp/lamp.im", based on the default entry.
  if (soup.HasTag(k.night)) {
    const std::string night = soup.GetString(k.night).c_str();
    soup.RemoveTag(k.night);
    TDBTagHandle entry;
    entry.EnsureContainer();
    entry.SetString(k.mesh, Joined(night + "/" + night + ".im"));
    entry.SetString(k.nightMeshBase, k.defaultWord);
    table.SetContainer(k.night, entry);
  }
  soup.SetContainer(k.meshTable, table);
}

// Points after a gap are not counted: with "a.name0", "a.name1" and "a.name3" the answer is 2.
int32_t CountNamedAttachments(const Zun::FilePath& path) {
  UpgradeMesh mesh;
  if (!mesh.Load(path)) return 0;
  int32_t k = 0;
  while (mesh.HasAttachmentPoint(Formatted("a.name%d", k))) ++k;
  return k;
}

}  // namespace DAVLib
