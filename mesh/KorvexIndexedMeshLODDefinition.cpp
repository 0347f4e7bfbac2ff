/*
 * Builds a mesh made of several levels of detail, from a text description that names one mesh file
 * per level or from a single binary LOD file, and writes the binary form back. Both loaders clear
 * old state, fill the inherited "current" chunk and material lists for one level at a time, and
 * move those lists into the level array. Bones from the levels share one table, kept by name, with
 * influence lists for each level. SelectLevel copies a stored level back into the inherited
 * members, so base class code works on whichever level is current. The finishing steps depend on
 * order: levels and bone table first, then the bone tree, influences, bounds and collision data.
 */
#include "mesh/KorvexIndexedMeshLODDefinition.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <typeinfo>
#include <unordered_map>
#include <string>

#include "mesh/CollisionBuildJob.h"
#include "mesh/MeshFileChunkWriter.h"
#include "platform/zun/render3d/ParticleTypes.h"
#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/GeometryChunk.h"
#include "platform/zun/rendersystem/Material.h"
#include "platform/zun/resource/Resource.h"
#include "platform/zun/standard/ConfigData.h"
#include "platform/zun/standard/ConfigParser.h"
#include "platform/zun/standard/File.h"

namespace Zun {
namespace {

using namespace MeshFileResult;
using Def = KorvexIndexedMeshDefinition;

// Nesting in a LOD file: ZURF wraps everything, then come LODM, INFO, MATT, at most one of BONT
// and RBOT, the attachments, and one MESH per level. A MESH holds an optional LODB and then its
// LCHK chunks, each of which may end in a NINF.
constexpr uint32_t kTagZURF = Def::Tag("ZURF");
constexpr uint32_t kTagLODM = Def::Tag("LODM");
constexpr uint32_t kTagINFO = Def::Tag("INFO");
constexpr uint32_t kTagMATT = Def::Tag("MATT");
constexpr uint32_t kTagBONT = Def::Tag("BONT");
constexpr uint32_t kTagRBOT = Def::Tag("RBOT");
constexpr uint32_t kTagMESH = Def::Tag("MESH");
constexpr uint32_t kTagLODB = Def::Tag("LODB");
constexpr uint32_t kTagLCHK = Def::Tag("LCHK");
constexpr uint32_t kTagNINF = Def::Tag("NINF");

// Smallest encodings, for holding counts against the bytes left.
constexpr uint64_t kMinPaddedString = 4;
// Level index, padded name and the animated byte: 9 bytes at least. A count is multiplied by such
// a minimum before anything is allocated for it, so a damaged count fails early.
constexpr uint64_t kMinLevelName = 4 + kMinPaddedString + 1;
// Two names, a position of three floats and a 3x3 rotation: 8 + 12 + 36 = 56 bytes.
constexpr uint64_t kMinTableBone = 2 * kMinPaddedString + 12 + 36;
// Tag and size, then version, chunk count, the two maxima and the switch distance: 28 bytes, what
// a level without bones and chunks takes.
constexpr uint64_t kMinMesh = 8 + 4 + 4 + 4 + 4 + 4;
constexpr uint64_t kMinMaterial = 8 + 4 + kMinPaddedString + 4 + 4 + 4 + 48 + 4 + 4;
// Tag and size, version, chunk index and material index, the fields ReadLevelChunk reads before
// the geometry.
constexpr uint64_t kMinLevelChunk = 8 + 4 + 4 + 4;
constexpr uint64_t kMinInfluenceList = 8;
// Vertex, weight and an offset of three floats: 4 + 4 + 12. It has to follow any change to what
// WriteLevelBones stores for an entry.
constexpr uint64_t kInfluenceEntryBytes = 20;
// Influence lists of one bone grow in steps of this many.
constexpr size_t kListGrowth = 128;

// Appended to a name on saving. ExtractCullMarks looks for the same five characters in lower case,
// so text and length must change in both places.
const char kCullMark[] = ":Cull";

// Leaves v as it was when the file ends too soon.
bool ReadVector(MemoryFile& file, Vector3& v) {
  float f[3];
  if (!MeshFileSupport::ReadFloats(file, f, 3)) return false;
  v = Vector3::FromArray(f);
  return true;
}

bool WriteVector(File& file, const Vector3& v) {
  const float f[3] = {v.x, v.y, v.z};
  return MeshFileSupport::WriteFloats(file, f, 3);
}

// The folder part of a path, its separator included ("" without one).
String FolderOf(const char* path) {
  // One past the last separator, of either kind: "mesh/tank.x" gives 5, so the result is "mesh/".
  // Without a separator it stays 0.
  size_t end = 0;
  for (size_t i = 0; path[i]; ++i)
    if (path[i] == '/' || path[i] == '\\') end = i + 1;
  return String(path, end);
}

// A chunk's palette names the bones of the mesh it came from: make it name
// the same bones by their place in the bone table.
void RenumberPalette(GeometryChunk& chunk, const std::vector<uint32_t>& map) {
  const uint32_t count = chunk.GetNumInfluenceMatrices();
  if (!count) return;
  // The old palette is read out completely before the reset, then added again in slot order. With
  // map {1, 2}, a palette of bones 1, 0 becomes 2, 1. A bone number beyond the map is kept
  // unchanged.
  std::vector<uint32_t> bones(count);
  for (uint32_t s = 0; s < count; ++s) {
    const uint32_t own = chunk.GetInfluenceBone(s);
    bones[s] = own < map.size() ? map[own] : own;
  }
  chunk.ResetMatrixArray();
  for (uint32_t bone : bones) chunk.AddInfluenceMatrix(bone);
}

// Counts the bones in the subtree, p included; p must not be null. WriteBoneTree stores this
// number ahead of its records, so both must treat the same particles as bones.
uint32_t CountBones(const Particle* p) {
  uint32_t count = p->GetID() == ParticleBone::kID ? 1 : 0;
  for (uint32_t c = 0; c < p->GetNumChildren(); ++c) count += CountBones(p->GetChild(c));
  return count;
}

}  // namespace

KorvexIndexedMeshLODDefinition::KorvexIndexedMeshLODDefinition(const MeshConfig& config)
    : KorvexIndexedMeshDefinition(config) {}

// The collision job goes first because its worker reads the current chunks, which ClearAll
// releases.
KorvexIndexedMeshLODDefinition::~KorvexIndexedMeshLODDefinition() {
  m_collisionJob.reset();
  ClearAll();
}

// ---- levels ----

void KorvexIndexedMeshLODDefinition::ClearCurrent() {
  // Each filled slot owns one reference, given back here. Slots may be null. The levels hold their
  // chunks and materials separately and are not touched.
  for (GeometryChunk* chunk : m_chunks)
    if (chunk) chunk->ReleaseReference();
  for (Material* material : m_materials)
    if (material) material->ReleaseReference();
  m_chunks.clear();
  m_materials.clear();
  m_materialNames.clear();
  m_totalVertices = m_totalFaces = 0;
}

// Returns the definition to having no levels. The job and tree are dropped before the chunks they
// depend on, and the bone tree is owned here, hence the delete. m_file and m_error are left alone,
// so a loader can clear first and still read its file.
void KorvexIndexedMeshLODDefinition::ClearAll() {
  m_collisionJob.reset();
  m_collisionTree.reset();
  ClearCurrent();
  m_levels.clear();
  m_switchDistances.clear();
  m_levelNames.clear();
  m_cullPoints.clear();
  m_boneTable.clear();
  m_influenceBones.clear();
  m_attachments.clear();
  delete m_rootBone;
  m_rootBone = nullptr;
  for (Material* material : m_table) material->ReleaseReference();
  m_table.clear();
  m_infoLevelCount = 0;
}

// Turns the current lists into a new last level and leaves the current lists empty. Whatever is
// needed from them, the names included, must be taken before ClearCurrent runs.
void KorvexIndexedMeshLODDefinition::MoveCurrentIntoLevel(float switchDistance, uint32_t maxInfluences,
                                                          uint32_t maxBones, bool hardware) {
  Level level;
  level.chunkCount = static_cast<uint32_t>(m_chunks.size());
  level.switchDistance = switchDistance;
  level.maxInfluencesPerVertex = maxInfluences;
  level.maxBonesPerChunk = maxBones;
  level.hardwareSkinning = hardware;
  level.chunks.Reset(m_chunks.size());
  level.materials.Reset(m_chunks.size());
  for (size_t i = 0; i < m_chunks.size(); ++i) {
    GeometryChunk* chunk = m_chunks[i];
    level.chunks.Append(chunk);
    // A chunk without a material gets a null entry, so chunks and materials always have chunkCount
    // entries and share an index. The names are resized below for the same reason.
    level.materials.Append(i < m_materials.size() ? m_materials[i] : nullptr);
    if (chunk) level.totalVertices += chunk->GetNumVertices(), level.totalFaces += chunk->GetNumFaces();
  }
  level.materialNames = m_materialNames;
  level.materialNames.resize(m_chunks.size());
  ClearCurrent();
  m_levels.push_back(std::move(level));
}

// Makes level i current by copying it into the inherited members, with references of its own for
// the current lists. An index out of range changes nothing and returns false; that also covers
// GetLevelCount() - 1 with no levels, which wraps to a huge number.
bool KorvexIndexedMeshLODDefinition::SelectLevel(uint32_t i) {
  if (i >= m_levels.size()) return false;
  const Level& level = m_levels[i];
  // Compared pointer by pointer, so selecting the level that is already current keeps a running
  // collision build and a finished tree.
  bool sameChunks = m_chunks.size() == level.chunkCount;
  for (uint32_t c = 0; sameChunks && c < level.chunkCount; ++c) sameChunks = m_chunks[c] == level.chunks[c];
  if (!sameChunks) {
    // A collision build reads the current chunks on a worker, and a tree
    // answers for the chunks it was built over: both go with them.
    m_collisionJob.reset();
    m_collisionTree.reset();
    for (GeometryChunk* chunk : m_chunks)
      if (chunk) chunk->ReleaseReference();
    m_chunks.clear();
    for (uint32_t c = 0; c < level.chunkCount; ++c) {
      GeometryChunk* chunk = level.chunks[c];
      if (chunk) chunk->AddReference();
      m_chunks.push_back(chunk);
    }
  }
  // Materials are taken afresh even when the chunks are the same, because CompleteLoad can replace
  // a level's materials without changing its chunks.
  for (Material* material : m_materials)
    if (material) material->ReleaseReference();
  m_materials.clear();
  for (uint32_t c = 0; c < level.chunkCount; ++c) {
    Material* material = level.materials[c];
    if (material) material->AddReference();
    m_materials.push_back(material);
  }
  m_materialNames = level.materialNames;
  m_totalVertices = level.totalVertices;
  m_totalFaces = level.totalFaces;
  m_maxInfluencesPerVertex = level.maxInfluencesPerVertex;
  m_maxBonesPerChunk = level.maxBonesPerChunk;
  m_hardwareSkinning = level.hardwareSkinning;
  // The bones' influence lists show the current level too.
  if (m_influenceBones.size() == m_boneTable.size())
    for (size_t b = 0; b < m_boneTable.size(); ++b)
      m_influenceBones[b].lists = i < m_boneTable[b].levels.size() ? m_boneTable[b].levels[i]
                                                                      : std::vector<InfluenceList>();
  return true;
}

// Ignores case on both sides: names from a description are stored in lower case, but names from a
// LOD file stay as they were written. The first match wins, and -1 means no such name.
int32_t KorvexIndexedMeshLODDefinition::FindNamedLevel(const char* name) const {
  const PString wanted = PString(name).ToLower();
  for (const LevelName& n : m_levelNames)
    if (n.name.ToLower() == wanted) return static_cast<int32_t>(n.level);
  return -1;
}

// Matches bones by name. The first mesh to bring a bone decides its parent, position and rotation;
// later meshes only add influence lists for their own level. If the table holds root and arm and
// the mesh has arm and hand, hand is added and map becomes {1, 2}. The mesh's palettes are then
// renumbered with that map, so they refer to the shared table.
void KorvexIndexedMeshLODDefinition::MergeLevelBones(const KorvexIndexedMeshDefinition& mesh, uint32_t level) {
  const std::vector<InfluenceDefinition>& bones = mesh.GetInfluenceBones();
  std::vector<uint32_t> map(bones.size());
  for (size_t b = 0; b < bones.size(); ++b) {
    size_t at = 0;
    while (at < m_boneTable.size() && !(m_boneTable[at].bone.name == bones[b].name)) ++at;
    if (at == m_boneTable.size()) {
      Bone added;
      added.bone.name = bones[b].name;
      added.bone.parentName = bones[b].parentName;
      added.bone.position = bones[b].position;
      added.bone.rotation = bones[b].rotation;
      m_boneTable.push_back(std::move(added));
    }
    map[b] = static_cast<uint32_t>(at);
    std::vector<std::vector<InfluenceList>>& levels = m_boneTable[at].levels;
    // A bone first seen in level 2 gets empty entries for levels 0 and 1, so the index into levels
    // is always the level number.
    if (levels.size() <= level) levels.resize(level + 1);
    std::vector<InfluenceList>& lists = levels[level];
    const size_t wanted = lists.size() + bones[b].lists.size();
    // Rounds the capacity up to a multiple of 128: 130 lists wanted gives (130 + 127) / 128 * 128
    // = 256.
    if (wanted > lists.capacity()) lists.reserve((wanted + kListGrowth - 1) / kListGrowth * kListGrowth);
    lists.insert(lists.end(), bones[b].lists.begin(), bones[b].lists.end());
  }
  for (GeometryChunk* chunk : mesh.m_chunks)
    if (chunk) RenumberPalette(*chunk, map);
}

// Removes the first mark from each attachment name and remembers the shortened name in
// m_cullPoints. "Gun:Cull2" has the mark at 3 and becomes "Gun2"; saving puts the mark at the end,
// "Gun2:Cull", which reads back as the same name. The search runs on a lower-case copy, while the
// pieces are cut from the original to keep its case.
void KorvexIndexedMeshLODDefinition::ExtractCullMarks() {
  m_cullPoints.clear();
  for (Attachment& point : m_attachments) {
    String name(point.name.c_str());
    String lower(name);
    lower.ToLower();
    const int at = lower.Find(":cull");
    if (at < 0) continue;
    String shortened(name.c_str(), static_cast<size_t>(at));
    shortened.Append(name.c_str() + at + 5);
    point.name = PString(shortened.c_str());
    m_cullPoints.push_back(point.name);
  }
}

void KorvexIndexedMeshLODDefinition::ComputeOverAllLevels() {
  // The finishing steps measure the inherited chunk list: hand them every
  // level's chunks at once, then give the current level back.
  std::vector<GeometryChunk*> current;
  // The swaps move pointers without touching reference counts. The combined list only borrows the
  // levels' chunks, so it must never go through ClearCurrent; it is simply dropped when this
  // function ends.
  current.swap(m_chunks);
  for (const Level& level : m_levels)
    for (uint32_t c = 0; c < level.chunkCount; ++c) m_chunks.push_back(level.chunks[c]);
  ComputeBounds();
  ComputeTexelRatio();
  ComputeOrientedBox();
  m_chunks.swap(current);
}

void KorvexIndexedMeshLODDefinition::ApplyInfluences() {
  // The base version works on the current chunks and bone lists, so each level is made current in
  // turn. The last level is left selected. m_influenceBones must already match the bone table in
  // size, or SelectLevel will not fill in the lists.
  for (uint32_t l = 0; l < m_levels.size(); ++l) {
    SelectLevel(l);
    KorvexIndexedMeshDefinition::ApplyInfluences();
  }
}

// ---- the description ----

void KorvexIndexedMeshLODDefinition::LoadLevelMesh(int& result, const PString& listedName, float switchDistance,
                                                   uint32_t defaultColour) {
  // The file is read into a mesh definition of its own, and its contents are taken over only after
  // it has loaded without error. Its name is looked up in the folder of this definition's m_name.
  result = Ok;
  auto mesh = std::make_unique<KorvexIndexedMeshDefinition>(m_meshConfig);
  mesh->SetRandom(m_random);
  const PString resourceName = Resource::ConvertResourceName(listedName.c_str());
  String path = FolderOf(m_name.c_str());
  path.Append(resourceName.c_str());
  mesh->SetName(PString(path.c_str()));
  File file;
  if (!file.Open(FilePath(path.c_str()), File::kRead) || !mesh->GetFile().Open(file) || mesh->GetFile().IsEmpty())
    return Fail(result, NoData, "level mesh %s cannot be read", path.c_str());
  String extension(resourceName.c_str());
  extension.ToLower();
  // The length test keeps the pointer from starting before the string, since ".imtxt" has six
  // characters. The name was put in lower case, so "Tank.IMTXT" counts as text too.
  const bool text = extension.Length() >= 6 && std::strcmp(extension.c_str() + extension.Length() - 6, ".imtxt") == 0;
  int loaded = Ok;
  if (text)
    mesh->LoadText(loaded, m_display, m_manager, m_owner, defaultColour);
  else
    mesh->Load(loaded, m_display, m_manager, m_owner, defaultColour);
  if (loaded != Ok) return Fail(result, loaded, "level mesh %s: %s", path.c_str(), mesh->GetErrorText());
  mesh->ApplyTextureRequests();

  // The index the new level will have, as it is appended only at the end of this function. Its
  // influence lists are filed under this number before the level exists.
  const uint32_t level = static_cast<uint32_t>(m_levels.size());
  // The first level loaded provides the placement, bounds, attachments and bone tree for the whole
  // definition. The tree is moved rather than copied, leaving the mesh with a null root, so there
  // is one owner.
  if (level == 0) {
    m_origin = mesh->m_origin;
    m_orientation = mesh->m_orientation;
    m_boxMin = mesh->m_boxMin;
    m_boxMax = mesh->m_boxMax;
    m_orientedBox = mesh->m_orientedBox;
    m_attachments = mesh->m_attachments;
    delete m_rootBone;
    m_rootBone = std::exchange(mesh->m_rootBone, nullptr);
  }
  // Has to come before the swaps below: it renumbers the palettes of the chunks the mesh still
  // holds, and after the swap the mesh has none of them.
  MergeLevelBones(*mesh, level);
  for (Material* material : mesh->m_pendingTextureMaterials) {
    // The waiting list here outlives the temporary mesh, so it takes a reference of its own.
    material->AddReference();
    m_pendingTextureMaterials.push_back(material);
  }
  // Empties the current lists first, so the swaps hand the mesh empty lists. The chunk and
  // material references change owner without being counted again.
  ClearCurrent();
  m_chunks.swap(mesh->m_chunks);
  m_materials.swap(mesh->m_materials);
  m_materialNames.swap(mesh->m_materialNames);
  MoveCurrentIntoLevel(switchDistance, mesh->m_maxInfluencesPerVertex, mesh->m_maxBonesPerChunk,
                       mesh->m_hardwareSkinning);
}

// Tells a distance item from a named one: only digits and points count as a distance. "12.5" is a
// distance, while "far", "-5" and "1e3" are taken as names.
bool KorvexIndexedMeshLODDefinition::IsDistanceValue(const String& value) {
  if (value.IsEmpty()) return false;
  for (size_t i = 0; i < value.Length(); ++i)
    if (!std::strchr("1234567890.", value.c_str()[i])) return false;
  return true;
}

void KorvexIndexedMeshLODDefinition::LoadDescriptionLevels(int& result, const ConfigData& root,
                                                           uint32_t defaultColour) {
  result = Ok;
  // Two passes over the same items. Distance levels load first, so they take the lowest indices
  // and stay in step with m_switchDistances; named items follow and may reuse one of those files.
  // With items 0 (a), 50 (b) and "Shadow" (a), two levels are made and "shadow" refers to level 0.
  const uint32_t items = root.Count("mesh");
  std::vector<PString> files;  // the file each level loaded, by level
  // The level file an item names; false (BadFormat) without one.
  auto levelFile = [&](const ConfigData& item, PString& name) {
    item("name") >> name;
    if (!item("name").IsNull() && !name.IsEmpty()) return true;
    Fail(result, BadFormat, "level %s has no name", item.Value(0).c_str());
    return false;
  };
  float previous = -FLT_MAX;
  for (uint32_t i = 0; i < items; ++i) {
    const ConfigData& item = root("mesh", i);
    if (!IsDistanceValue(item.Value(0))) continue;
    float distance = 0.0f;
    item.Get(0, distance);
    PString name;
    if (!levelFile(item, name)) return;
    // Distances must rise strictly, so 10 followed by 10 is an error. The first distance is held
    // against nothing.
    if (!files.empty() && !(distance > previous))
      return Fail(result, BadFormat, "distance %g does not follow %g", static_cast<double>(distance),
                  static_cast<double>(previous));
    previous = distance;
    LoadLevelMesh(result, name, distance, defaultColour);
    if (result != Ok) return;
    // Kept in converted form, because the second pass converts a name before comparing. Each load
    // adds exactly one entry, so an index in files is also a level index.
    files.push_back(Resource::ConvertResourceName(name.c_str()));
    m_switchDistances.push_back(distance);
  }
  for (uint32_t i = 0; i < items; ++i) {
    const ConfigData& item = root("mesh", i);
    if (IsDistanceValue(item.Value(0))) continue;
    String lowered(item.Value(0));
    lowered.ToLower();
    const PString levelName(lowered.c_str());
    bool known = false;
    for (const LevelName& n : m_levelNames) known = known || n.name == levelName;
    // The first item with a given name wins. Later ones are passed over before their file name is
    // looked at, so a repeated item without a file name is no error.
    if (known) continue;
    bool animated = false;
    item("animated") >> animated;
    PString name;
    if (!levelFile(item, name)) return;
    const PString file = Resource::ConvertResourceName(name.c_str());
    uint32_t level = 0;
    while (level < files.size() && !(files[level] == file)) ++level;
    // No level uses this file yet. Here level equals files.size(), which is the index the load
    // below gives the new level.
    if (level == files.size()) {
      LoadLevelMesh(result, name, kNoSwitchDistance, defaultColour);
      if (result != Ok) return;
      files.push_back(file);
    }
    m_levelNames.push_back({level, levelName, animated});
  }
}

// Common start of both loaders: drops everything an earlier load left and stores the context for
// making materials. Without a display, skinning counts as not supported. The contents of m_file
// stay, since the caller reads them next.
void KorvexIndexedMeshLODDefinition::StartLoad(Display* display, MaterialManager* manager,
                                               MeshMaterialOwner* owner) {
  m_error.Clear();
  ClearAll();
  m_display = display;
  m_manager = manager;
  m_owner = owner;
  m_displaySkinningCapable = display && display->GetCapability(kSkinningCapability);
  if (m_displaySkinningCapable) m_paletteLimit = kPaletteLimit - 1;
}

// Loads the levels a text description names. Items are counted and checked before the first mesh
// file is opened, so a description with too many distance levels fails without loading any.
void KorvexIndexedMeshLODDefinition::LoadDescription(int& result, Display* display, MaterialManager* manager,
                                                     MeshMaterialOwner* owner, uint32_t defaultColour) {
  result = Ok;
  StartLoad(display, manager, owner);
  ConfigParser parser;
  const int parsed = m_file.IsEmpty() ? int{ConfigParser::kNoData}
                                      : parser.Parse(reinterpret_cast<const char*>(m_file.Data()), m_file.Size());
  // Closed whether or not parsing worked; from here on only the parser's tree is used.
  m_file.Close();
  if (parsed != ConfigParser::kOk || !parser.GetRoot())
    return Fail(result, NoData, "the LOD description cannot be read (%s)",
                parser.ErrorText()[0] ? parser.ErrorText() : "no items");
  // The version is compared as the single-precision product, truncated.
  const float version = parser.GetVersion() * 100.0f;
  // Truncation lets small additions pass: 1.005 gives 100.5 and then 100, while 0.99 gives 99 and
  // is refused.
  if (static_cast<int>(version) != 100)
    return Fail(result, BadVersion, "LOD description version %g is not 1.0", static_cast<double>(parser.GetVersion()));
  const ConfigData& root = *parser.GetRoot();
  const uint32_t items = root.Count("mesh");
  if (!items) return Fail(result, BadFormat, "the LOD description names no mesh");

  uint32_t distanceItems = 0;
  for (uint32_t i = 0; i < items; ++i)
    if (IsDistanceValue(root("mesh", i).Value(0))) ++distanceItems;
  if (distanceItems > kMaxDistanceLevels)
    return Fail(result, BadFormat, "the LOD description has %u distance levels, at most %u are possible",
                distanceItems, kMaxDistanceLevels);
  LoadDescriptionLevels(result, root, defaultColour);
  if (result != Ok) {
    // A level that failed takes every level loaded before it along.
    const String error = m_error;
    ClearAll();
    m_error = error;
    return;
  }

  // Set again on every load, because ClearAll does not reset these values and an earlier
  // description's settings would otherwise remain.
  m_offset = 0.0f, m_multiplier = 1.0f, m_animationCutOff = m_renderCutOff = m_attachmentCutOff = 0.0f;
  root("offset") >> m_offset;
  root("multiplier") >> m_multiplier;
  root("animationCutOff") >> m_animationCutOff;
  root("renderCutOff") >> m_renderCutOff;
  root("attachmentCutOff") >> m_attachmentCutOff;
  String calcPoint;
  root("calcPoint") >> calcPoint;
  calcPoint.ToLower();
  // 0 for center, 1 for near, 2 for far. A missing or unknown word gives 0 as well.
  m_calcPoint = calcPoint == "center" ? 0 : calcPoint == "near" ? 1 : calcPoint == "far" ? 2 : 0;

  // The skeleton of every level's bones, as a LOD file gives it.
  if (!m_boneTable.empty()) {
    // The table's bones carry their lists per level, so these copies get theirs from SelectLevel
    // further down. When no level brought bones, this step is skipped and the tree taken from the
    // first level stays.
    m_influenceBones.clear();
    for (const Bone& bone : m_boneTable) m_influenceBones.push_back(bone.bone);
    BuildBoneTree();
  }
  // Bounds and box cover every level, as a LOD file's reader makes them.
  ComputeOverAllLevels();
  SelectLevel(GetLevelCount() - 1);
  ExtractCullMarks();
  result = Ok;
}

// ---- the LOD file ----

void KorvexIndexedMeshLODDefinition::Load(int& result, Display* display, MaterialManager* manager,
                                          MeshMaterialOwner* owner, uint32_t defaultColour) {
  result = Ok;
  // Runs before the checks, so a load refused for a missing owner or an empty file also leaves no
  // old levels behind.
  StartLoad(display, manager, owner);
  if (!owner) return Fail(result, NoContext, "no resource to load the mesh for");
  if (m_file.IsEmpty()) return Fail(result, NoData, "the mesh file is empty");
  m_file.SetPosition(0);

  // The reading sits in a lambda so that each early return still reaches the release of the
  // material table below.
  auto read = [&]() {
    uint32_t size = 0;
    if (!ExpectTag(result, kTagZURF, "ZURF")) return;
    if (!m_file.Read(size)) return Fail(result, BadFormat, "the file size is missing");
    // Taken right after the size field, before anything else moves the position; the same holds
    // for every chunk reader here. The position after the last level must equal it exactly.
    const uint64_t fileEnd = ChunkEnd(size);
    if (!ExpectTag(result, kTagLODM, "LODM")) return;
    ReadInfo(result);
    if (result != Ok) return;
    ReadMaterialTable(result);
    if (result != Ok) return;
    if (PeekTag(kTagBONT))
      ReadBoneTable(result);
    else if (PeekTag(kTagRBOT))
      ReadBoneTree(result);
    if (result != Ok) return;
    ReadAttachments(result);
    if (result != Ok) return;
    for (uint32_t l = 0; l < m_infoLevelCount && result == Ok; ++l) ReadLevel(result, l, defaultColour);
    if (result != Ok) return;
    if (m_levels.empty()) return Fail(result, BadFormat, "the LOD file holds no level");
    if (m_file.Position() != fileEnd)
      return Fail(result, BadFormat, "the mesh data does not end where the file size says (%llu)",
                  static_cast<unsigned long long>(fileEnd));
    for (const LevelName& n : m_levelNames)
      if (n.level >= m_levels.size())
        return Fail(result, BadFormat, "level name %s names level %u of %zu", n.name.c_str(), n.level,
                    m_levels.size());
  };
  read();
  // The table's materials live on in the levels that use them.
  for (Material* material : m_table) material->ReleaseReference();
  m_table.clear();
  if (result != Ok) {
    // Nothing of a failed load stays: no level, no half-filled current one.
    const String error = m_error;
    ClearAll();
    m_error = error;
    return;
  }
  ApplyTextureRequests();
  if (!m_boneTable.empty()) {
    // Must come before the tree and the influences: SelectLevel fills in a level's lists only when
    // both bone arrays have the same size. With an RBOT chunk the table is empty, and the bones
    // ReadBoneTree stored are used as they are.
    m_influenceBones.clear();
    for (const Bone& bone : m_boneTable) m_influenceBones.push_back(bone.bone);
  }
  BuildBoneTree();
  ApplyInfluences();
  ComputeOverAllLevels();
  SelectLevel(GetLevelCount() - 1);
  // Comes after the last SelectLevel, which drops the collision job and tree whenever it changes
  // the chunks.
  GetCollisionGeometry();
  ExtractCullMarks();
  const char* path = m_name.c_str();
  // Keeps only the file name: "mesh/tank.x" becomes "tank.x". Anything that needs the folder has
  // to use m_name before this point.
  m_name = PString(path + FolderOf(path).Length());
  m_file.Close();
  m_error.Clear();
}

void KorvexIndexedMeshLODDefinition::ReadInfo(int& result) {
  result = Ok;
  uint32_t size = 0, version = 0, names = 0;
  // The fields are read in the order WriteInfo writes them. The level count found here decides how
  // many MESH chunks Load reads.
  if (!ExpectTag(result, kTagINFO, "INFO")) return;
  if (!m_file.Read(size)) return Fail(result, BadFormat, "INFO is cut short");
  const uint64_t end = ChunkEnd(size);
  if (!m_file.Read(version)) return Fail(result, BadFormat, "INFO is cut short");
  if (version != 100) return Fail(result, BadVersion, "LOD INFO version %u is not known", version);
  float q[4];
  if (!ReadVector(m_file, m_origin) || !ReadFloats(m_file, q, 4) || !m_file.Read(m_infoLevelCount) ||
      !m_file.Read(m_calcPoint) || !m_file.Read(m_offset) || !m_file.Read(m_multiplier) ||
      !m_file.Read(m_animationCutOff) || !m_file.Read(m_renderCutOff) || !m_file.Read(m_attachmentCutOff) ||
      !m_file.Read(names))
    return Fail(result, BadFormat, "INFO is cut short");
  m_orientation.Set(q[0], q[1], q[2], q[3]);
  // Multiplied in 64 bits on purpose: 477218589 names times 9 would wrap to 5 in 32 bits and pass
  // the check.
  if (uint64_t{names} * kMinLevelName > BytesBefore(end))
    return Fail(result, BadFormat, "INFO claims %u level names, more than it holds", names);
  for (uint32_t i = 0; i < names; ++i) {
    LevelName name;
    uint8_t animated = 0;
    if (!m_file.Read(name.level) || !ReadPaddedString(m_file, name.name) || !m_file.Read(animated))
      return Fail(result, BadFormat, "INFO level name %u is cut short", i);
    if (name.level >= m_infoLevelCount)
      return Fail(result, BadFormat, "level name %s names level %u of %u", name.name.c_str(), name.level,
                  m_infoLevelCount);
    name.animated = animated != 0;
    m_levelNames.push_back(std::move(name));
  }
  if (m_file.Position() != end) return Fail(result, BadFormat, "INFO does not end where its size says");
  // The levels lie outside INFO, so their count is held against the rest of the file, at 28 bytes
  // or more a level.
  if (uint64_t{m_infoLevelCount} * kMinMesh > m_file.Remaining())
    return Fail(result, BadFormat, "INFO claims %u levels, more than the file holds", m_infoLevelCount);
}

void KorvexIndexedMeshLODDefinition::ReadMaterialTable(int& result) {
  result = Ok;
  uint32_t size = 0, version = 0, count = 0;
  if (!ExpectTag(result, kTagMATT, "MATT")) return;
  if (!m_file.Read(size) || !m_file.Read(version) || !m_file.Read(count))
    return Fail(result, BadFormat, "MATT is cut short");
  if (uint64_t{count} * kMinMaterial > m_file.Remaining())
    return Fail(result, BadFormat, "MATT claims %u materials, more than the file holds", count);
  for (uint32_t i = 0; i < count; ++i) {
    MeshMaterialRecord record;
    ReadMaterial(result, record, true);
    if (result != Ok) return;
    // Made in the first chunk slot, then taken over by the table.
    ClearCurrent();
    MakeMaterial(result, m_manager, m_owner, 0, record);
    if (result != Ok) return;
    // The slot's reference passes to the table. The list is therefore cleared without a release;
    // ClearCurrent would give up the reference the table now holds.
    m_table.push_back(m_materials[0]);
    m_materials.clear();
  }
}

// Reads the bone layout that BONT and RBOT share; tag and name select the chunk and the wording of
// errors. On failure bones may be partly filled, so callers look at result before using it.
void KorvexIndexedMeshLODDefinition::ReadBoneRecords(int& result, uint32_t tag, const char* name,
                                                     std::vector<InfluenceDefinition>& bones) {
  result = Ok;
  uint32_t size = 0, version = 0, count = 0;
  if (!ExpectTag(result, tag, name)) return;
  if (!m_file.Read(size)) return Fail(result, BadFormat, "%s is cut short", name);
  const uint64_t end = ChunkEnd(size);
  if (!m_file.Read(version) || !m_file.Read(count)) return Fail(result, BadFormat, "%s is cut short", name);
  if (version != 100) return Fail(result, BadVersion, "%s version %u is not known", name, version);
  // The limit itself is already refused. The second test keeps the assign below from allocating
  // for more bones than the remaining bytes could describe.
  if (count >= kMaxInfluenceBones || uint64_t{count} * kMinTableBone > BytesBefore(end))
    return Fail(result, BadFormat, "%s claims %u bones, more than it holds", name, count);
  bones.assign(count, InfluenceDefinition());
  for (uint32_t b = 0; b < count; ++b) {
    InfluenceDefinition& bone = bones[b];
    if (!ReadPaddedString(m_file, bone.name) || !ReadPaddedString(m_file, bone.parentName) ||
        !ReadVector(m_file, bone.position) || !ReadFloats(m_file, &bone.rotation.m[0][0], 9))
      return Fail(result, BadFormat, "%s bone %u is cut short", name, b);
  }
}

void KorvexIndexedMeshLODDefinition::ReadBoneTable(int& result) {
  std::vector<InfluenceDefinition> bones;
  ReadBoneRecords(result, kTagBONT, "BONT", bones);
  if (result != Ok) return;
  // The influence lists start out empty; ReadLevelBones adds them level by level, relying on this
  // order of bones.
  m_boneTable.resize(bones.size());
  for (size_t b = 0; b < bones.size(); ++b) m_boneTable[b].bone = std::move(bones[b]);
}

void KorvexIndexedMeshLODDefinition::ReadBoneTree(int& result) {
  // The tree is rebuilt by parent name when the load finishes, as from
  // influence bones without lists.
  std::vector<InfluenceDefinition> bones;
  ReadBoneRecords(result, kTagRBOT, "RBOT", bones);
  if (result == Ok) m_influenceBones = std::move(bones);
}

void KorvexIndexedMeshLODDefinition::ReadLevel(int& result, uint32_t level, uint32_t defaultColour) {
  result = Ok;
  uint32_t size = 0, version = 0, chunks = 0, maxInfluences = 0, maxBones = 0;
  float distance = kNoSwitchDistance;
  if (!ExpectTag(result, kTagMESH, "MESH")) return;
  if (!m_file.Read(size)) return Fail(result, BadFormat, "MESH is cut short");
  const uint64_t end = ChunkEnd(size);
  if (!m_file.Read(version)) return Fail(result, BadFormat, "MESH is cut short");
  if (version != 100) return Fail(result, BadVersion, "MESH version %u is not known", version);
  if (!m_file.Read(chunks) || !m_file.Read(maxInfluences) || !m_file.Read(maxBones) || !m_file.Read(distance))
    return Fail(result, BadFormat, "MESH is cut short");
  if (uint64_t{chunks} * kMinLevelChunk > BytesBefore(end))
    return Fail(result, BadFormat, "MESH claims %u chunks, more than it holds", chunks);
  // Only levels that switch by distance count toward the limit. A level stored with
  // kNoSwitchDistance is not entered in m_switchDistances.
  if (distance != kNoSwitchDistance && m_switchDistances.size() >= kMaxDistanceLevels)
    return Fail(result, BadFormat, "more than %u levels switch by distance", kMaxDistanceLevels);
  if (PeekTag(kTagLODB)) {
    ReadLevelBones(result, level);
    if (result != Ok) return;
  }
  // The level's skinning choice, made from its own maxima.
  m_maxInfluencesPerVertex = maxInfluences;
  m_maxBonesPerChunk = maxBones;
  // DecideHardwareSkinning works on the inherited members, so they serve as scratch here and the
  // answer is copied out for the level. Without this reset the previous level's answer could carry
  // over.
  m_hardwareSkinning = false;
  DecideHardwareSkinning();
  const bool hardware = m_hardwareSkinning;
  // The slots must be empty before chunk 0 is read, since MoveCurrentIntoLevel takes whatever the
  // current lists hold as this level.
  ClearCurrent();
  for (uint32_t c = 0; c < chunks; ++c) {
    ReadLevelChunk(result, c, defaultColour, hardware);
    if (result != Ok) return;
  }
  MoveCurrentIntoLevel(distance, maxInfluences, maxBones, hardware);
  if (distance != kNoSwitchDistance) m_switchDistances.push_back(distance);
}

void KorvexIndexedMeshLODDefinition::ReadLevelBones(int& result, uint32_t level) {
  result = Ok;
  uint32_t size = 0, version = 0;
  if (!ExpectTag(result, kTagLODB, "LODB")) return;
  if (!m_file.Read(size)) return Fail(result, BadFormat, "LODB is cut short");
  const uint64_t end = ChunkEnd(size);
  if (!m_file.Read(version)) return Fail(result, BadFormat, "LODB is cut short");
  if (version != 100) return Fail(result, BadVersion, "LODB version %u is not known", version);
  if (m_boneTable.empty()) {
    // Lists for bones this definition has no table for: passed over.
    m_file.SetPosition(static_cast<size_t>(std::min<uint64_t>(end, m_file.Size())));
    return;
  }
  // The file holds no bone names here: one list count per table bone, in table order. The lists
  // therefore belong to the right bones only while the table keeps the order of the BONT chunk.
  for (uint32_t b = 0; b < m_boneTable.size(); ++b) {
    uint32_t lists = 0;
    if (!m_file.Read(lists)) return Fail(result, BadFormat, "LODB bone %u is cut short", b);
    if (uint64_t{lists} * kMinInfluenceList > BytesBefore(end))
      return Fail(result, BadFormat, "LODB bone %u claims %u lists, more than it holds", b, lists);
    std::vector<std::vector<InfluenceList>>& levels = m_boneTable[b].levels;
    if (levels.size() <= level) levels.resize(level + 1);
    std::vector<InfluenceList>& into = levels[level];
    // Rounded up as in MergeLevelBones: 1 list reserves 128, no list reserves none.
    into.reserve((lists + kListGrowth - 1) / kListGrowth * kListGrowth);
    for (uint32_t l = 0; l < lists; ++l) {
      InfluenceList list;
      uint32_t n = 0;
      if (!m_file.Read(list.chunk) || !m_file.Read(n)) return Fail(result, BadFormat, "LODB list is cut short");
      if (uint64_t{n} * kInfluenceEntryBytes > BytesBefore(end))
        return Fail(result, BadFormat, "LODB list claims %u entries, more than it holds", n);
      list.entries.resize(n);
      for (InfluenceEntry& entry : list.entries)
        if (!m_file.Read(entry.vertex) || !m_file.Read(entry.weight) || !ReadFloats(m_file, entry.offset, 3))
          return Fail(result, BadFormat, "LODB entry is cut short");
      // A list without entries is read but not kept, so saving again can write fewer lists than
      // the file had.
      if (n) into.push_back(std::move(list));
    }
  }
  if (m_file.Position() != end) return Fail(result, BadFormat, "LODB does not end where its size says");
}

void KorvexIndexedMeshLODDefinition::ReadLevelChunk(int& result, uint32_t chunk, uint32_t defaultColour,
                                                    bool hardwareSkinning) {
  result = Ok;
  uint32_t size = 0, index = 0, material = 0;
  int32_t version = 0;
  if (!ExpectTag(result, kTagLCHK, "LCHK")) return;
  if (!m_file.Read(size)) return Fail(result, BadFormat, "LCHK is cut short");
  const uint64_t end = ChunkEnd(size);
  if (!m_file.Read(version) || !m_file.Read(index) || !m_file.Read(material))
    return Fail(result, BadFormat, "LCHK is cut short");
  if (version != 100) return Fail(result, BadVersion, "LCHK version %d is not known", version);
  // Influence lists refer to chunks by number, so a chunk must stand at the place its index
  // claims.
  if (index != chunk) return Fail(result, BadFormat, "LCHK %u stands where chunk %u belongs", index, chunk);
  if (material >= m_table.size())
    return Fail(result, BadFormat, "LCHK names material %u of %zu", material, m_table.size());
  // ClearCurrent releases the slot's material and Load releases the table's, so the slot needs a
  // reference of its own.
  m_table[material]->AddReference();
  SetMaterial(chunk, m_table[material]);
  ReadLevelGeometry(result, chunk, defaultColour, hardwareSkinning);
  if (result != Ok) return;
  // The neighbour data is optional. Checking the position first keeps a tag beyond this chunk's
  // end from being taken as part of it.
  if (m_file.Position() < end && PeekTag(kTagNINF)) ReadFaceNeighbours(result, chunk);
}

// ---- writing ----

void KorvexIndexedMeshLODDefinition::Save(int& result, File& file) const {
  // Without levels nothing is written, not even a header.
  if (m_levels.empty()) {
    result = NothingToWrite;
    return;
  }
  // Filled by WriteMaterialTable and then used by WriteLevel to turn materials into indices, so
  // the table has to be written before any level. It only borrows its pointers.
  std::vector<const Material*> table;
  bool ok = file.Write(kTagZURF);
  // Each chunk marks the place of its size field and fills it in through WriteSizeAtMark once the
  // contents are written. Since ok is carried through the chain, the first failure stops the
  // writes that follow.
  const int64_t mark = MarkSizePos(file);
  ok = ok && mark >= 0 && file.Write(kTagLODM) && WriteInfo(file) && WriteMaterialTable(file, table);
  if (!m_boneTable.empty())
    ok = ok && WriteBoneTable(file);
  else if (m_rootBone)
    ok = ok && WriteBoneTree(file);
  if (!m_attachments.empty()) ok = ok && WriteAttachmentsWithCullMarks(file);
  for (uint32_t l = 0; ok && l < m_levels.size(); ++l) ok = WriteLevel(file, l, table);
  ok = ok && WriteSizeAtMark(file, mark);
  result = ok ? Ok : NoData;
}

void KorvexIndexedMeshLODDefinition::SaveToPath(int& result, const FilePath& path) const {
  // The data goes to a temporary file, which replaces the target only after a complete save. If
  // writing or replacing fails, the temporary is removed and an existing target is not overwritten
  // with half a mesh.
  const FilePath temporary = File::SaveName(path);
  File file;
  if (!file.Open(temporary, File::kCreate)) {
    result = NoData;
    return;
  }
  Save(result, file);
  file.Close();
  if (result == Ok && !File::Replace(temporary, path)) result = NoData;
  if (result != Ok) File::Unlink(temporary);
}

bool KorvexIndexedMeshLODDefinition::WriteInfo(File& file) const {
  bool ok = file.Write(kTagINFO);
  const int64_t mark = MarkSizePos(file);
  // Stored as x, y, z, w, the order in which ReadInfo passes the four values to Set.
  const float q[4] = {m_orientation.x, m_orientation.y, m_orientation.z, m_orientation.w};
  ok = ok && mark >= 0 && file.Write(uint32_t{100}) && WriteVector(file, m_origin) && WriteFloats(file, q, 4) &&
       file.Write(GetLevelCount()) && file.Write(m_calcPoint) && file.Write(m_offset) && file.Write(m_multiplier) &&
       file.Write(m_animationCutOff) && file.Write(m_renderCutOff) && file.Write(m_attachmentCutOff) &&
       file.Write(static_cast<uint32_t>(m_levelNames.size()));
  for (const LevelName& n : m_levelNames) {
    const uint8_t animated = n.animated ? 1 : 0;
    // The flag takes a single byte, as kMinLevelName and ReadInfo expect.
    ok = ok && file.Write(n.level) && WritePaddedString(file, n.name.c_str()) && file.Write(&animated, 1) == 1;
  }
  return ok && WriteSizeAtMark(file, mark);
}

// Collects each material once, in order of first use, and returns that order to the caller. Levels
// using A, B and then B, C give the table A, B, C, where B has index 1. Materials are compared by
// address, so equal but separate objects get an entry each.
bool KorvexIndexedMeshLODDefinition::WriteMaterialTable(File& file, std::vector<const Material*>& table) const {
  table.clear();
  for (const Level& level : m_levels)
    for (uint32_t c = 0; c < level.chunkCount; ++c) {
      const Material* material = level.materials[c];
      if (material && std::find(table.begin(), table.end(), material) == table.end()) table.push_back(material);
    }
  bool ok = file.Write(kTagMATT);
  const int64_t mark = MarkSizePos(file);
  ok = ok && mark >= 0 && file.Write(uint32_t{100}) && file.Write(static_cast<uint32_t>(table.size()));
  for (const Material* material : table) ok = ok && MeshFileChunkWriter::WriteMaterial(file, *material);
  return ok && WriteSizeAtMark(file, mark);
}

// The order written here is what the palettes and the LODB chunks count by. Names and transforms
// must match the layout in ReadBoneRecords.
bool KorvexIndexedMeshLODDefinition::WriteBoneTable(File& file) const {
  bool ok = file.Write(kTagBONT);
  const int64_t mark = MarkSizePos(file);
  ok = ok && mark >= 0 && file.Write(uint32_t{100}) && file.Write(static_cast<uint32_t>(m_boneTable.size()));
  for (const Bone& b : m_boneTable)
    ok = ok && WritePaddedString(file, b.bone.name.c_str()) && WritePaddedString(file, b.bone.parentName.c_str()) &&
         WriteVector(file, b.bone.position) && WriteFloats(file, &b.bone.rotation.m[0][0], 9);
  return ok && WriteSizeAtMark(file, mark);
}

bool KorvexIndexedMeshLODDefinition::WriteBoneTree(File& file) const {
  bool ok = file.Write(kTagRBOT);
  const int64_t mark = MarkSizePos(file);
  ok = ok && mark >= 0 && file.Write(uint32_t{100}) && file.Write(CountBones(m_rootBone));
  // Bones only, depth first; the boxes bones carry are not written.
  auto write = [&](auto& self, const Particle* p, const PString& parent) -> void {
    // A particle that is not a bone passes its own parent name on. For bone root, box, bone arm,
    // the arm is written with root as its parent, so the tree can be rebuilt without the box.
    const PString* childParent = &parent;
    if (p->GetID() == ParticleBone::kID) {
      const Matrix3 rotation = p->GetFrameOrientation().ToMatrix();
      ok = ok && WritePaddedString(file, p->GetName().c_str()) && WritePaddedString(file, parent.c_str()) &&
           WriteVector(file, p->GetFramePosition()) && WriteFloats(file, &rotation.m[0][0], 9);
      childParent = &p->GetName();
    }
    for (uint32_t c = 0; c < p->GetNumChildren(); ++c) self(self, p->GetChild(c), *childParent);
  };
  write(write, m_rootBone, PString());
  return ok && WriteSizeAtMark(file, mark);
}

bool KorvexIndexedMeshLODDefinition::WriteAttachmentsWithCullMarks(File& file) const {
  // Works on a copy, so the attachments in memory keep their short names.
  std::vector<Attachment> points = m_attachments;
  for (Attachment& point : points)
    if (std::find(m_cullPoints.begin(), m_cullPoints.end(), point.name) != m_cullPoints.end()) {
      String marked(point.name.c_str());
      marked.Append(kCullMark);
      point.name = PString(marked.c_str());
    }
  return MeshFileChunkWriter::WriteAttachments(file, points);
}

bool KorvexIndexedMeshLODDefinition::WriteLevelBones(File& file, uint32_t level) const {
  bool ok = file.Write(kTagLODB);
  const int64_t mark = MarkSizePos(file);
  ok = ok && mark >= 0 && file.Write(uint32_t{100});
  // A count is written for every table bone, even when it is 0 for this level, because
  // ReadLevelBones assigns the counts by position alone.
  for (const Bone& bone : m_boneTable) {
    static const std::vector<InfluenceList> none;
    // A bone's levels end at the last one that used it, so a later level can lie beyond them; it
    // then counts as having no lists.
    const std::vector<InfluenceList>& lists = level < bone.levels.size() ? bone.levels[level] : none;
    ok = ok && file.Write(static_cast<uint32_t>(lists.size()));
    for (const InfluenceList& list : lists) {
      ok = ok && file.Write(list.chunk) && file.Write(static_cast<uint32_t>(list.entries.size()));
      for (const InfluenceEntry& e : list.entries)
        ok = ok && file.Write(e.vertex) && file.Write(e.weight) && WriteFloats(file, e.offset, 3);
    }
  }
  return ok && WriteSizeAtMark(file, mark);
}

bool KorvexIndexedMeshLODDefinition::WriteLevel(File& file, uint32_t l, const std::vector<const Material*>& table) const {
  const Level& level = m_levels[l];
  bool ok = file.Write(kTagMESH);
  const int64_t mark = MarkSizePos(file);
  ok = ok && mark >= 0 && file.Write(uint32_t{100}) && file.Write(level.chunkCount) &&
       file.Write(level.maxInfluencesPerVertex) && file.Write(level.maxBonesPerChunk) &&
       file.Write(level.switchDistance);
  if (!m_boneTable.empty()) ok = ok && WriteLevelBones(file, l);
  // Weights a vertex, per chunk: the most influence entries on one vertex.
  std::vector<uint32_t> weights(level.chunkCount, 0);
  for (uint32_t c = 0; c < level.chunkCount; ++c) {
    const GeometryChunk* chunk = level.chunks[c];
    const uint32_t vertices = chunk ? chunk->GetNumVertices() : 0;
    // Each entry raises its vertex's count, and the chunk keeps the highest. A vertex found in the
    // lists of three bones gives its chunk a weight count of at least 3. Entries beyond the
    // chunk's vertices are passed over, and a null chunk stays at 0.
    std::vector<uint32_t> perVertex(vertices, 0);
    for (const Bone& bone : m_boneTable)
      if (l < bone.levels.size())
        for (const InfluenceList& list : bone.levels[l])
          if (list.chunk == c)
            for (const InfluenceEntry& e : list.entries)
              if (e.vertex < vertices) weights[c] = std::max(weights[c], ++perVertex[e.vertex]);
  }
  for (uint32_t c = 0; ok && c < level.chunkCount; ++c) {
    const GeometryChunk* chunk = level.chunks[c];
    const Material* material = level.materials[c];
    const auto at = std::find(table.begin(), table.end(), material);
    const uint32_t materialIndex = at == table.end() ? 0 : static_cast<uint32_t>(at - table.begin());
    ok = file.Write(kTagLCHK);
    const int64_t chunkMark = MarkSizePos(file);
    // Both branches yield a temporary copy here, and binding it to the reference keeps it alive to
    // the end of the loop body.
    const PString& name = c < level.materialNames.size() ? level.materialNames[c] : PString();
    // The chunk's own number is stored because ReadLevelChunk checks it. The weight count is
    // capped at kInfluenceLimit, and a null chunk gets no neighbour data.
    ok = ok && chunkMark >= 0 && file.Write(uint32_t{100}) && file.Write(c) && file.Write(materialIndex) &&
         MeshFileChunkWriter::WriteGeometry(file, chunk, name, std::min(weights[c], kInfluenceLimit)) &&
         (!chunk || MeshFileChunkWriter::WriteFaceNeighbours(file, *chunk)) && WriteSizeAtMark(file, chunkMark);
  }
  return ok && WriteSizeAtMark(file, mark);
}

// ---- completion ----

int KorvexIndexedMeshLODDefinition::CompleteLoad(Display* display) {
  ApplyTextureRequests();
  // Makes later levels use a material object of an earlier level when the two are equal. Starting
  // at level 1 is enough, as level 0 has nothing before it. Levels are handled in rising order, so
  // with equal materials A, B and C in levels 0 to 2, both later levels end up with A.
  for (size_t l = 1; l < m_levels.size(); ++l) {
    Level& level = m_levels[l];
    bool changed = false;
    // The new list is built beside the old one and put in place only if something changed, so the
    // level's materials stay valid while they are compared.
    SharedReferenceArray<Material> shared(level.chunkCount);
    for (uint32_t c = 0; c < level.chunkCount; ++c) {
      Material* material = level.materials[c];
      Material* earlier = nullptr;
      for (size_t e = 0; e < l && material && !earlier; ++e)
        for (uint32_t k = 0; k < m_levels[e].chunkCount && !earlier; ++k) {
          Material* candidate = m_levels[e].materials[k];
          if (candidate && candidate != material && typeid(*candidate) == typeid(*material) &&
              candidate->Equals(*material))
            earlier = candidate;
        }
      shared.Append(earlier ? earlier : material);
      changed = changed || earlier;
    }
    if (changed) level.materials = std::move(shared);
  }
  // The current material list may still hold objects that were just replaced in the last level;
  // selecting that level again brings it up to date.
  SelectLevel(GetLevelCount() - 1);
  // Stops at the first material that is not ready and reports it, so later ones have not been
  // activated by then. A shared material is activated once for each slot that uses it.
  for (const Level& level : m_levels)
    for (uint32_t c = 0; c < level.chunkCount; ++c)
      if (Material* material = level.materials[c])
        if (!material->ActivateForDisplay(display)) return MaterialsNotReady;
  return Ok;
}

uint64_t KorvexIndexedMeshLODDefinition::EstimateLODSize() const {
  // An estimate built from fixed costs and the data that grows. Indices count 2 bytes each, so a
  // chunk with 100 vertices of 32 bytes and 300 indices adds 3200 + 600 = 3800. Sums are kept in
  // 64 bits.
  uint64_t size = 252 + 52 * uint64_t{m_attachments.size()};
  for (const Level& level : m_levels)
    for (uint32_t c = 0; c < level.chunkCount; ++c)
      if (const GeometryChunk* chunk = level.chunks[c])
        size += uint64_t{chunk->GetNumVertices()} * chunk->GetVertexSize() + 2 * uint64_t{chunk->GetNumIndices()};
  for (const Bone& bone : m_boneTable) {
    size += 68;
    // Lists of every level are counted, not only the current one: a list with 10 entries adds 12 +
    // 200 bytes.
    for (const auto& lists : bone.levels)
      for (const InfluenceList& list : lists) size += 12 + 20 * uint64_t{list.entries.size()};
  }
  return size + m_file.Size();
}

}  // namespace Zun
