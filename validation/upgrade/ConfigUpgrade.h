#pragma once
// The rewrite of configurations written for builds older than 2.9 into the
// form build 2.9 expects, done in memory on the asset's soup before it is
// validated. Nothing here reports through the error handler: what cannot be
// used is silently left or dropped, and the validation that follows judges
// the result.
//
// The order of the steps matters (later steps read what earlier ones wrote
// or left), so each builder below is meant to be called by
// UpgradeAssetConfig; they are public for their tests.

#include <cstdint>

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"

class TDBTagHandle;

namespace DAVLib {

// The validate entry's gate: runs UpgradeAssetConfig and stores
// "korvex-build" 2.9 when the data manager's current build is below 2.90
// (whole hundredths, truncated, without the 0.1 of the other checks).
void UpgradeAssetConfigIfOld(TDBTagHandle& soup);
// Rewrites soup, whatever its build.
void UpgradeAssetConfig(TDBTagHandle& soup);

// ---- mesh tables, bogeys and cameras of old asset kinds
// fileName is the asset's old "asset-filename".
void BuildBogeyMeshTable(TDBTagHandle& soup, const Zun::PString& fileName);
void BuildTraincarMeshTable(TDBTagHandle& soup, const Zun::PString& fileName);
// "bogey", "bogey-r", "bogey-<n>" and "bogey-<n>-r" into the "bogeys" list.
void BuildTraincarBogeys(TDBTagHandle& soup);
void BuildJunctionMeshTable(TDBTagHandle& soup);
void BuildInteriorMeshTable(TDBTagHandle& soup);
// "camera" into "cameralist", and a "cameradefault" of 0 when none.
void BuildInteriorCameras(TDBTagHandle& soup);
void BuildSceneryMeshTable(TDBTagHandle& soup, const Zun::PString& fileName);
// How many of "a.name0", "a.name1", ... the mesh at path has, counting up to
// the first missing one; 0 when the mesh does not load.
int32_t CountNamedAttachments(const Zun::FilePath& path);

// ---- turntables and crossings, with the track pieces their meshes mark
void BuildTurntableMeshTable(TDBTagHandle& soup);
void BuildCrossingMeshTable(TDBTagHandle& soup);

// ---- obsolete and stray tags: the last stage of the upgrade
void RemoveObsoleteAndStrayTags(TDBTagHandle& soup);
// Whether some kind specification of the loaded definitions lists name
// among its own top-level tags.
bool IsTopLevelTag(const Zun::PString& name);
// Removes the words an unquoted description left as tags after it.
void RemoveDescriptionStrayTags(TDBTagHandle& soup);
// Removes "asset" and every "asset-*" tag the definitions do not list.
void RemoveAssetPrefixedTags(TDBTagHandle& soup);

}  // namespace DAVLib
