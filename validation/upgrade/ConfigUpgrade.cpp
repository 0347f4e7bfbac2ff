#include "validation/upgrade/ConfigUpgrade.h"

#include <cstring>
#include <string>

#include "assetdb/CategoryClass.h"
#include "platform/zun/standard/TextFormat.h"
#include "soup/ACSConverter.h"
#include "soup/TDBTagHandle.h"
#include "validation/BuildNumber.h"
#include "validation/DataManager.h"
#include "validation/Keywords.h"
#include "validation/SoupChildren.h"

namespace DAVLib {

namespace {

using Zun::PString;

// The first build whose configurations need no upgrade, in hundredths.
constexpr int32_t kUpgradedBuildHundredths = 290;
constexpr float kUpgradedBuild = 2.9f;

// "category-region-0", "-1", ... (or the era's) joined with ";" into one
// value. An empty tag at index 0 is skipped; any later gap ends the list, so
// tags past the gap stay where they are.
template <typename Convert>
void CollectNumberedCategories(TDBTagHandle& soup, const char* format, const PString& target, Convert convert) {
  std::string list;
  bool found = false;
  for (int32_t n = 0;; ++n) {
    const PString name = Formatted(format, n);
    const PString value = soup.GetString(name);
    if (value.IsEmpty()) {
      if (n == 0) continue;
      break;
    }
    if (found) list += ';';
    list += convert(value).c_str();
    found = true;
    soup.RemoveTag(name);
  }
  if (found) soup.SetString(target, PString(list.c_str()));
}

// True when the text has fewer than three comma-separated parts: nothing is
// left once two parts are taken off its front.
bool HasFewerThanThreeParts(const PString& text) {
  const char* first = std::strchr(text.c_str(), ',');
  if (!first) return true;
  const char* second = std::strchr(first + 1, ',');
  return !second || second[1] == '\0';
}

void RenameLibrary(TDBTagHandle& soup, const char* oldName, const PString& newName) {
  const PString old(oldName);
  if (!soup.HasTag(old)) return;
  soup.SetString(newName, soup.GetString(old));
  soup.RemoveTag(old);
}

// The string value of a child tag itself (the empty string for none).
PString ChildString(const TDBTagHandle& tag) {
  if (tag.IsNull()) return {};
  RawDataRef value;
  ConvertRawData(tag->GetType(), PayloadView(tag.Get()), kSoupTypeString, value);
  if (value.IsNone()) return {};
  return PString(reinterpret_cast<const char*>(value->Data()), value->Size());
}

// Name effects that name nothing show their own key.
void NameUnnamedEffects(TDBTagHandle& soup) {
  const Keywords& k = GetKeywords();
  TDBTagHandle table = soup.GetContainer(k.meshTable);
  ForEachChildContainer(table, [&](const PString&, TDBTagHandle& entry) {
    if (!entry.HasTag(k.effects)) return;
    TDBTagHandle effects = entry.GetContainer(k.effects);
    ForEachChildContainer(effects, [&](const PString& key, TDBTagHandle& effect) {
      if (effect.GetString(k.kind) == k.name && effect.GetString(k.name).IsEmpty()) effect.SetString(k.name, key);
    });
  });
}

// A sound list written as names without values becomes one of indexes with
// the names as values; names that carry values keep them.
void RebuildSoundLists(TDBTagHandle& soup) {
  const Keywords& k = GetKeywords();
  TDBTagHandle scripts = soup.GetContainer(k.soundscript);
  ForEachChildContainer(scripts, [&](const PString&, TDBTagHandle& script) {
    if (!script.HasTag(k.sound)) return;
    const TDBTagHandle old = script.GetContainer(k.sound);
    TDBTagHandle rebuilt;
    rebuilt.EnsureContainer();
    int32_t j = 0;
    ForEachChild(old, [&](const PString& name, const TDBTagHandle& tag) {
      const PString value = ChildString(tag);
      if (!value.IsEmpty()) {
        rebuilt.SetString(name, value);
      } else {
        rebuilt.SetString(Formatted("%d", j), name);
      }
      ++j;
    });
    script.RemoveTag(k.sound);
    script.SetContainer(k.sound, rebuilt);
  });
}

bool IsAnyRegion(const PString& region) {
  if (region.IsEmpty()) return true;
  for (const char* word : {"EU", "any region in the world", "World Trees", "ALL"}) {
    if (Zun::CompareNoCase(region.c_str(), word) == 0) return true;
  }
  return false;
}

void StoreThumbnailFromIcon(TDBTagHandle& soup) {
  const Keywords& k = GetKeywords();
  if (!soup.HasTag(k.iconTexture) || soup.HasTag(k.thumbnails)) return;
  TDBTagHandle image;
  image.EnsureContainer();
  image.SetString(k.image, soup.GetString(k.iconTexture));
  image.SetInt(k.width, 64);
  image.SetInt(k.height, 64);
  TDBTagHandle thumbnails;
  thumbnails.EnsureContainer();
  thumbnails.SetContainer(k.zero, image);
  soup.SetContainer(k.thumbnails, thumbnails);
  soup.RemoveTag(k.iconTexture);
}

// The rebuilding that depends on the asset's kind; rows are tried in order.
void UpgradeKind(TDBTagHandle& soup, const PString& kind, const PString& fileName) {
  const Keywords& k = GetKeywords();
  const bool named = !fileName.IsEmpty();
  auto is = [&](const PString& word) { return kind.EqualsIgnoreCase(word); };
  auto noMeshTable = [&] { return !soup.HasTag(k.meshTable); };

  if (is(k.bogey)) {
    if (named && noMeshTable()) BuildBogeyMeshTable(soup, fileName);
    soup.RemoveTag(k.light);
  }
  if (is(k.behavior)) StoreThumbnailFromIcon(soup);
  if (is(k.groundtexture) || is(k.texture)) {
    soup.RemoveTag(k.rgb);
    if (named && !soup.HasTag(k.texture)) {
      soup.SetString(k.texture, PString((std::string(fileName.c_str()) + ".texture").c_str()));
    }
    soup.RemoveTag(k.light);
  }
  if (is(k.mesh)) soup.RemoveTag(k.light);
  if (is(k.mojunction) && named && noMeshTable()) BuildJunctionMeshTable(soup);
  if (is(k.mocrossing)) {
    if (named && noMeshTable()) BuildCrossingMeshTable(soup);
    soup.RemoveTag(k.track);
    soup.RemoveTag(k.road);
  }
  if (is(k.turntable) && named && noMeshTable()) BuildTurntableMeshTable(soup);
  if (is(k.traincar)) {
    if (named && noMeshTable()) BuildTraincarMeshTable(soup, fileName);
    if (!soup.HasTag(k.bogeys)) BuildTraincarBogeys(soup);
    // Only the container form is old; a data tag of that name stays.
    if (!soup.GetContainer(k.runningNumbers).IsNull()) soup.RemoveTag(k.runningNumbers);
  }
  if (is(k.track) && named) soup.RemoveTag(k.height);
  if ((is(k.track) || is(k.bridge)) && named) soup.RemoveTag(k.mini);
  if (is(k.scenery)) {
    if (named && noMeshTable()) BuildSceneryMeshTable(soup, fileName);
    soup.RemoveTag(PString("bendy"));
  }
  if (is(k.buildable) && named && noMeshTable()) BuildSceneryMeshTable(soup, fileName);
  if (is(k.interior)) {
    if (named && noMeshTable()) BuildInteriorMeshTable(soup);
    BuildInteriorCameras(soup);
  }
}

}  // namespace

void UpgradeAssetConfigIfOld(TDBTagHandle& soup) {
  const float build = DataManager::Instance()->GetCurrentBuild();
  if (BuildHundredthsTruncated(build) >= kUpgradedBuildHundredths) return;
  UpgradeAssetConfig(soup);
  soup.SetFloat(GetKeywords().korvexBuild, kUpgradedBuild);
}

void UpgradeAssetConfig(TDBTagHandle& soup) {
  const Keywords& k = GetKeywords();
  soup.EnsureContainer();

  // 1. User name.
  if (soup.GetString(k.username).IsEmpty()) {
    const PString name = soup.GetString(k.name);
    const PString fileName = soup.GetString(k.assetFilename);
    if (!name.IsEmpty()) {
      soup.SetString(k.username, name);
      soup.RemoveTag(k.name);
    } else if (!fileName.IsEmpty()) {
      soup.SetString(k.username, fileName);
    }
  }
  // 2. A map's null region.
  if (soup.GetString(k.kind) == k.map && soup.GetKUID(k.region, kNullKUID).IsNull()) soup.RemoveTag(k.region);
  // 3. Housekeeping.
  for (const PString* name : {&k.thumbnail, &k.dotCache, &k.underFilename, &k.underDir}) soup.RemoveTag(*name);
  // 4, 5. Numbered categories.
  CollectNumberedCategories(soup, "category-region-%d", k.categoryRegion,
                            [](const PString& value) { return value.ToUpper(); });
  CollectNumberedCategories(soup, "category-era-%d", k.categoryEra, [](const PString& value) {
    const uint32_t n = value.Length();
    return n > 0 && value.c_str()[n - 1] == 's' ? value : Formatted("%ss", value.c_str());
  });
  // 6. Empty licence.
  if (soup.GetString(k.license).IsEmpty()) soup.RemoveTag(k.license);
  // 7. A colour of fewer than three parts.
  if (soup.HasTag(k.rgb) && HasFewerThanThreeParts(soup.GetString(k.rgb))) soup.RemoveTag(k.rgb);
  // 8. Library renames.
  RenameLibrary(soup, "scriptlibrary", k.script);
  RenameLibrary(soup, "classlibrary", k.className);
  // 9. The file name, held for the builders.
  const PString fileName = soup.GetString(k.assetFilename);
  soup.RemoveTag(k.assetFilename);
  // 10. By kind.
  const PString kind = soup.GetString(k.kind);
  UpgradeKind(soup, kind, fileName);
  // 11. Label tags.
  soup.RemoveTag(k.fontsize);
  soup.RemoveTag(k.fontcolor);
  // 12. Mesh table.
  if (soup.HasTag(k.meshTable)) {
    soup.RemoveTag(k.night);
    NameUnnamedEffects(soup);
  }
  // 13. Type and region.
  soup.RemoveTag(k.type);
  if (!kind.EqualsIgnoreCase(k.map)) soup.RemoveTag(k.region);
  // 14. Sound scripts.
  if (soup.HasTag(k.soundscript)) RebuildSoundLists(soup);
  // 15. Function.
  const PString function("function");
  if (kind.EqualsIgnoreCase(k.mospeedboard)) {
    soup.RemoveTag(function);
  } else if (soup.HasTag(k.trackside) && !kind.EqualsIgnoreCase(k.mosignal)) {
    soup.RemoveTag(function);
  }
  // 16. Category defaults.
  if (soup.GetString(k.categoryEra).IsEmpty()) soup.SetString(k.categoryEra, k.era1800s);
  if (LookupAssetKindClass(kind.c_str(), soup.GetString(k.categoryClass).c_str()).IsEmpty()) {
    soup.SetString(k.categoryClass, k.ZX);
  }
  if (IsAnyRegion(soup.GetString(k.categoryRegion))) soup.SetString(k.categoryRegion, k.zeroZero);
  // 17. Thumbnails from the icon.
  StoreThumbnailFromIcon(soup);
  // 18. Obsolete and stray tags.
  RemoveObsoleteAndStrayTags(soup);
}

}  // namespace DAVLib
