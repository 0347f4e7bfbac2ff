// Old turntables and crossings named their meshes through "mode0" and
// "mode1" and left the track pieces across them implicit: the mesh carries a
// pair of attachment points for the two ends of each piece. These builders
// write the "mesh-table" and, from the points of the loaded meshes, the
// "attached-track" list with one entry per piece.

#include <string>

#include "soup/TDBTagHandle.h"
#include "validation/Keywords.h"
#include "validation/Validator.h"
#include "validation/upgrade/ConfigUpgrade.h"
#include "validation/upgrade/UpgradeMesh.h"

namespace DAVLib {

namespace {

using Zun::PString;

// "<mode>/<mode>.im"; an empty mode gives "/.im", as such configurations
// were never usable anyway.
std::string ModeMeshPath(const PString& mode, const char* fileStem) {
  return std::string(mode.c_str()) + "/" + fileStem + ".im";
}

Zun::FilePath InAssetFolder(const std::string& relative) {
  Zun::FilePath path = CurrentAssetFolderPath();
  path.AddPath(relative.c_str());
  return path;
}

// One pass over a mesh: pieces k = 0, 1, ... while both end points
// "<endPrefix><k>a" and "<endPrefix><k>b" exist, each stored under
// "<keyPrefix><k + 1>".
void AddTrackPieces(TDBTagHandle& list, const UpgradeMesh& mesh, const std::string& endPrefix,
                    const std::string& keyPrefix, const KUID& track, int32_t adjoining) {
  const Keywords& k = GetKeywords();
  for (int32_t piece = 0;; ++piece) {
    const std::string end = endPrefix + std::to_string(piece);
    const PString first((end + "a").c_str());
    const PString second((end + "b").c_str());
    if (!mesh.HasNamedParticle(first) || !mesh.HasNamedParticle(second)) return;
    TDBTagHandle vertices;
    vertices.EnsureContainer();
    vertices.SetString(k.zero, first);
    vertices.SetString(k.one, second);
    TDBTagHandle entry;
    entry.EnsureContainer();
    entry.SetKUID(k.track, track);
    entry.SetContainer(k.vertices, vertices);
    entry.SetInt(k.useadjoiningtracktype, adjoining);
    list.SetContainer(PString((keyPrefix + std::to_string(piece + 1)).c_str()), entry);
  }
}

}  // namespace

void BuildTurntableMeshTable(TDBTagHandle& soup) {
  const Keywords& k = GetKeywords();
  if (soup.HasTag(k.meshTable)) return;
  const PString m0 = soup.GetString(k.mode0);
  const PString m1 = soup.GetString(k.mode1);
  const std::string p0 = ModeMeshPath(m0, m0.c_str());
  const std::string p1 = ModeMeshPath(m1, m1.c_str());

  TDBTagHandle table;
  table.EnsureContainer();
  TDBTagHandle main;
  main.EnsureContainer();
  main.SetString(k.mesh, PString(p0.c_str()));
  main.SetInt(k.autoCreate, 1);
  TDBTagHandle deck;
  deck.EnsureContainer();
  deck.SetString(k.mesh, PString(p1.c_str()));
  table.SetContainer(k.defaultWord, main);
  table.SetContainer(k.turntable, deck);
  soup.SetContainer(k.meshTable, table);

  UpgradeMesh outer;
  UpgradeMesh inner;
  const bool ok0 = outer.Load(InAssetFolder(p0));
  const bool ok1 = inner.Load(InAssetFolder(p1));
  soup.RemoveTag(k.mode0);
  soup.RemoveTag(k.mode1);
  if (soup.HasTag(k.attachedTrack) || !ok0 || !ok1) return;

  const KUID track = soup.GetKUID(k.track, kNullKUID);
  TDBTagHandle list;
  list.EnsureContainer();
  AddTrackPieces(list, outer, "a.otrack", "tracko", track, 0);
  AddTrackPieces(list, inner, "a.itrack", "tracki", track, 0);
  soup.SetContainer(k.attachedTrack, list);
  soup.RemoveTag(k.track);
}

void BuildCrossingMeshTable(TDBTagHandle& soup) {
  const Keywords& k = GetKeywords();
  if (soup.HasTag(k.meshTable)) return;
  const PString m0 = soup.GetString(k.mode0);
  // The mesh falls back to the word "mode0"; the animation path does not.
  const std::string mesh = ModeMeshPath(m0, m0.IsEmpty() ? "mode0" : m0.c_str());
  const std::string animation = std::string(m0.c_str()) + "/anim.kin";

  TDBTagHandle main;
  main.EnsureContainer();
  main.SetString(k.mesh, PString(mesh.c_str()));
  main.SetString(k.anim, PString(animation.c_str()));
  main.SetInt(k.autoCreate, 1);
  TDBTagHandle table;
  table.EnsureContainer();
  table.SetContainer(k.defaultWord, main);
  soup.SetContainer(k.meshTable, table);

  UpgradeMesh crossing;
  const bool ok = crossing.Load(InAssetFolder(mesh));
  // Its gates move by it; what the load answers changes nothing here.
  if (ok) crossing.LoadAnimation(InAssetFolder(animation));
  soup.RemoveTag(k.mode0);
  soup.RemoveTag(k.mode1);
  if (soup.HasTag(k.attachedTrack) || !ok) return;

  const KUID track = soup.GetKUID(k.track, kNullKUID);
  const KUID road = soup.GetKUID(k.road, kNullKUID);
  TDBTagHandle list;
  list.EnsureContainer();
  AddTrackPieces(list, crossing, "a.road", "road", road, 1);
  AddTrackPieces(list, crossing, "a.track", "track", track, 1);
  soup.SetContainer(k.attachedTrack, list);
}

}  // namespace DAVLib
