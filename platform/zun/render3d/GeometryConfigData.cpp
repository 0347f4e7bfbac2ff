/*
 * Turns a parsed configuration tree into mesh data held in memory and hands it out as plain values
 * and strided copies. LoadConfigData walks the root items in text order and passes chunks and
 * bones to their own readers, which fill entries of the shared member lists. CountInfluences runs
 * last, once the whole tree is read, to check the bones' references and work out the influence
 * counts. The first bad item ends the load through Fail, which records a message and empties the
 * lists. The getters rely on the checks made while loading, so they test only the caller's
 * arguments.
 */
#include "platform/zun/render3d/GeometryConfigData.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <map>

#include "platform/zun/standard/ConfigData.h"
#include "platform/zun/standard/TextFormat.h"

namespace Zun {
namespace {

bool Is(const ConfigData& item, const char* name) { return CompareNoCase(item.Name().c_str(), name) == 0; }

// Exactly n float values.
bool Floats(const ConfigData& item, float* out, uint32_t n) {
  // The count comes first, so a fourth number on a vector is refused rather than ignored. A bad
  // value further on leaves out partly written.
  if (item.NumValues() != n) return false;
  for (uint32_t i = 0; i < n; ++i)
    if (!item.Get(i, out[i])) return false;
  return true;
}

bool ReadVector(const ConfigData& item, Vector3& out) {
  float v[3];
  if (!Floats(item, v, 3)) return false;
  out = Vector3::FromArray(v);
  return true;
}

bool ReadQuaternion(const ConfigData& item, Quaternion& out) {
  float v[4];
  if (!Floats(item, v, 4)) return false;
  out.Set(v[0], v[1], v[2], v[3]);
  return true;
}

// The text getters return references, so an out-of-range number needs a String that outlives the
// call. This one is made on first use and never deleted, so it stays valid even while static
// objects are destroyed at exit.
const String& NoText() {
  static const String* none = new String;
  return *none;
}

// sourceStride counts floats while stride counts bytes: with a stride of 32, vertex 2 lands at
// byte 64 of dest. memcpy puts no alignment demand on dest, and the bytes between vertices stay
// untouched, so several calls can fill one interleaved buffer.
void CopyStrided(const float* source, uint32_t floatsPerVertex, uint32_t sourceStride, uint32_t count, void* dest,
                 uint32_t stride) {
  for (uint32_t v = 0; v < count; ++v)
    std::memcpy(static_cast<uint8_t*>(dest) + size_t{v} * stride, source + size_t{v} * sourceStride,
                sizeof(float) * floatsPerVertex);
}

}  // namespace

// Returns false so that a reader can report and leave in one statement. References into the three
// lists dangle afterwards, so callers must return without using them.
bool GeometryConfigData::Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The message is formatted before the lists are cleared because its arguments may point into
  // them, as a bone's name does.
  m_error.FormatV(format, args);
  va_end(args);
  m_chunks.clear();
  m_bones.clear();
  m_attachments.clear();
  return false;
}

// Everything is reset first, so a second load on the same object keeps nothing of the one before.
// A repeated origin or orientation replaces the earlier one.
bool GeometryConfigData::LoadConfigData(const ConfigData& root) {
  m_error.Clear();
  m_origin = Vector3();
  m_orientation = Quaternion();
  m_chunks.clear();
  m_bones.clear();
  m_attachments.clear();
  for (uint32_t i = 0; i < root.NumChildren(); ++i) {
    const ConfigData& item = root.Child(i);
    if (Is(item, "version")) continue;
    if (Is(item, "origin")) {
      if (!ReadVector(item, m_origin)) return Fail("origin needs three numbers");
    } else if (Is(item, "orientation")) {
      if (!ReadQuaternion(item, m_orientation)) return Fail("orientation needs four numbers");
    } else if (Is(item, "chunk")) {
      // The chunk is added before it is read, because ReadChunk and ReadMaterial take its number
      // from the list size and fill it in place. The reference holds since neither of them adds a
      // chunk.
      m_chunks.emplace_back();
      if (!ReadChunk(item, m_chunks.back())) return false;
    } else if (Is(item, "bone")) {
      m_bones.emplace_back();
      if (!ReadBone(item, m_bones.back())) return false;
    } else if (Is(item, "attachment")) {
      Attachment a;
      if (item.NumValues() != 1 || !item.Get(0, a.name)) return Fail("an attachment needs its name");
      for (uint32_t c = 0; c < item.NumChildren(); ++c) {
        const ConfigData& part = item.Child(c);
        const bool ok = Is(part, "position")   ? ReadVector(part, a.position)
                        : Is(part, "rotation") ? ReadQuaternion(part, a.rotation)
                                               : false;
        if (!ok) return Fail("attachment %s: bad item %s", a.name.c_str(), part.Name().c_str());
      }
      m_attachments.push_back(std::move(a));
    } else {
      return Fail("unknown item %s", item.Name().c_str());
    }
  }
  // This has to wait for the whole tree, since a bone may stand in the text before the chunk it
  // names.
  return CountInfluences();
}

bool GeometryConfigData::ReadChunk(const ConfigData& item, Chunk& chunk) {
  const uint32_t number = static_cast<uint32_t>(m_chunks.size() - 1);
  uint32_t normals = 0, uvs = 0;
  for (uint32_t c = 0; c < item.NumChildren(); ++c) {
    const ConfigData& part = item.Child(c);
    float v[3];
    bool ok = true;
    if (Is(part, "material")) {
      ok = ReadMaterial(part, chunk);
      // ReadMaterial has already called Fail, which destroyed the chunk. Leaving here keeps its
      // more exact message and avoids touching chunk again.
      if (!ok) return false;
    } else if (Is(part, "position")) {
      // Room is tested before adding: with 65535 vertices stored the list holds 196605 floats,
      // below 196608, so one more fits and the next is refused. The highest possible index is then
      // 65535, which still fits 16 bits.
      ok = chunk.positions.size() < size_t{kMaxChunkVertices} * 3 && Floats(part, v, 3);
      if (ok) chunk.positions.insert(chunk.positions.end(), v, v + 3);
    } else if (Is(part, "normal")) {
      ok = Floats(part, v, 3);
      if (ok) chunk.normals.insert(chunk.normals.end(), v, v + 3), ++normals;
    } else if (Is(part, "facenormal")) {
      ok = Floats(part, v, 3);
      if (ok) chunk.faceNormals.insert(chunk.faceNormals.end(), v, v + 3);
    } else if (Is(part, "uv")) {
      const uint32_t sets = part.NumValues() / 2;
      // Values come in pairs, so 4 numbers mean 2 sets, while 5 or none are refused. The first uv
      // item fixes the set count and later ones must match, because CopyChunkTexCoords steps
      // through the list with one width.
      ok = part.NumValues() % 2 == 0 && sets >= 1 && sets <= kMaxTextureSets && (uvs == 0 || sets == chunk.textureSets);
      for (uint32_t k = 0; ok && k < 2 * sets; ++k) {
        float f = 0.0f;
        ok = part.Get(k, f);
        chunk.texCoords.push_back(f);
      }
      chunk.textureSets = sets;
      ++uvs;
    } else if (Is(part, "colour") || Is(part, "specularcolour")) {
      uint32_t colour = 0;
      ok = part.NumValues() == 1 && part.Get(0, colour);
      (Is(part, "colour") ? chunk.colours : chunk.speculars).push_back(colour);
    } else if (Is(part, "index")) {
      for (uint32_t k = 0; ok && k < part.NumValues(); ++k) {
        uint32_t index = 0;
        // The range is tested on the 32-bit value, since 65536 narrowed to 16 bits would pass as
        // 0.
        ok = part.Get(k, index) && index <= 0xFFFF;
        chunk.indices.push_back(static_cast<uint16_t>(index));
      }
    } else {
      ok = false;
    }
    if (!ok) return Fail("chunk %u: bad item %s", number, part.Name().c_str());
  }
  // Positions are added three floats at a time, so the division is exact. Counts and indices are
  // checked only now because their items may come before the positions.
  chunk.vertexCount = static_cast<uint32_t>(chunk.positions.size() / 3);
  const uint32_t v = chunk.vertexCount;
  // A kind that is absent counts zero and passes. The copy methods read one value per vertex, so a
  // shorter list would be read past its end.
  if ((normals && normals != v) || (uvs && uvs != v) || (!chunk.colours.empty() && chunk.colours.size() != v) ||
      (!chunk.speculars.empty() && chunk.speculars.size() != v))
    return Fail("chunk %u: normals, uv sets and colours must be given for all %u vertices or none", number, v);
  for (uint16_t index : chunk.indices)
    if (index >= v) return Fail("chunk %u: index %u is not below the vertex count %u", number, index, v);
  return true;
}

// The name may be left out, which leaves chunk.materialName as it was. Textures and properties are
// appended in text order, and their getters number them the same way.
bool GeometryConfigData::ReadMaterial(const ConfigData& item, Chunk& chunk) {
  const uint32_t number = static_cast<uint32_t>(m_chunks.size() - 1);
  if (item.NumValues() > 1 || (item.NumValues() == 1 && !item.Get(0, chunk.materialName)))
    return Fail("chunk %u: a material has one name", number);
  for (uint32_t c = 0; c < item.NumChildren(); ++c) {
    const ConfigData& part = item.Child(c);
    bool ok = true;
    if (Is(part, "flag")) {
      ok = part.NumValues() == 1 && part.Get(0, chunk.flag);
    } else if (Is(part, "opacity")) {
      ok = Floats(part, &chunk.opacity, 1);
    } else if (Is(part, "power")) {
      ok = Floats(part, &chunk.display.power, 1);
    } else if (Is(part, "diffuse") || Is(part, "ambient") || Is(part, "specular") || Is(part, "emissive")) {
      const int which = Is(part, "diffuse") ? 0 : Is(part, "ambient") ? 1 : Is(part, "specular") ? 2 : 3;
      ok = Floats(part, chunk.display.Colour(which), 3);
    } else if (Is(part, "property")) {
      String key, value;
      ok = part.NumValues() == 2 && part.Get(0, key) && part.Get(1, value);
      chunk.properties.emplace_back(std::move(key), std::move(value));
    } else if (Is(part, "texture")) {
      Texture t;
      ok = part.NumValues() == 3 && part.Get(0, t.stage) && part.Get(1, t.file) && part.Get(2, t.amount);
      chunk.textures.push_back(std::move(t));
    } else {
      ok = false;
    }
    if (!ok) return Fail("chunk %u: bad material item %s", number, part.Name().c_str());
  }
  return true;
}

bool GeometryConfigData::ReadBone(const ConfigData& item, Bone& bone) {
  if (item.NumValues() != 1 || !item.Get(0, bone.name)) return Fail("a bone needs its name");
  for (uint32_t c = 0; c < item.NumChildren(); ++c) {
    const ConfigData& part = item.Child(c);
    bool ok = true;
    if (Is(part, "parent")) {
      ok = part.NumValues() == 1 && part.Get(0, bone.parent);
    } else if (Is(part, "position")) {
      ok = ReadVector(part, bone.position);
    } else if (Is(part, "rotation")) {
      ok = ReadQuaternion(part, bone.rotation);
    } else if (Is(part, "influence")) {
      InfluenceList list;
      ok = part.NumValues() == 1 && part.Get(0, list.chunk);
      for (uint32_t e = 0; ok && e < part.NumChildren(); ++e) {
        const ConfigData& entry = part.Child(e);
        InfluenceEntry in;
        // An entry such as "vertex 7 0.5 1 0 0" gives vertex 7 the weight 0.5 and the offset (1,
        // 0, 0). Whether vertex 7 exists is settled later, in CountInfluences.
        ok = Is(entry, "vertex") && entry.NumValues() == 5 && entry.Get(0, in.vertex) && entry.Get(1, in.weight) &&
             entry.Get(2, in.offset[0]) && entry.Get(3, in.offset[1]) && entry.Get(4, in.offset[2]);
        list.entries.push_back(in);
      }
      bone.lists.push_back(std::move(list));
    } else {
      ok = false;
    }
    if (!ok) return Fail("bone %s: bad item %s", bone.name.c_str(), part.Name().c_str());
  }
  return true;
}

bool GeometryConfigData::CountInfluences() {
  for (const Bone& bone : m_bones)
    for (const InfluenceList& list : bone.lists) {
      if (list.chunk >= m_chunks.size())
        return Fail("bone %s: chunk %u does not exist", bone.name.c_str(), list.chunk);
      for (const InfluenceEntry& e : list.entries)
        if (e.vertex >= m_chunks[list.chunk].vertexCount)
          return Fail("bone %s: vertex %u is not in chunk %u", bone.name.c_str(), e.vertex, list.chunk);
    }
  for (uint32_t c = 0; c < m_chunks.size(); ++c) {
    // Counts entries per vertex over all bones: if two bones each list vertex 7 once, its count is
    // 2. Vertices that no bone names take no room in the map.
    std::map<uint32_t, uint32_t> perVertex;
    uint32_t bones = 0;
    for (const Bone& bone : m_bones) {
      bool uses = false;
      for (const InfluenceList& list : bone.lists) {
        if (list.chunk != c) continue;
        for (const InfluenceEntry& e : list.entries) ++perVertex[e.vertex], uses = true;
      }
      // uses adds 0 or 1, so a bone with two filled lists for this chunk counts once, and one with
      // only empty lists not at all.
      bones += uses;
    }
    uint32_t most = 0;
    for (const auto& [vertex, n] : perVertex) most = std::max(most, n);
    m_chunks[c].maxVertexInfluences = most;
    m_chunks[c].bones = bones;
  }
  return true;
}

// Scans the chunks on each call and gives 0 when there are none. The next two do the same with the
// counts CountInfluences stored.
uint32_t GeometryConfigData::GetMaxVertices() const {
  uint32_t most = 0;
  for (const Chunk& c : m_chunks) most = std::max(most, c.vertexCount);
  return most;
}

uint32_t GeometryConfigData::GetMaxInfluencesPerVertex() const {
  uint32_t most = 0;
  for (const Chunk& c : m_chunks) most = std::max(most, c.maxVertexInfluences);
  return most;
}

uint32_t GeometryConfigData::GetMaxBonesPerChunk() const {
  uint32_t most = 0;
  for (const Chunk& c : m_chunks) most = std::max(most, c.bones);
  return most;
}

// At gives null for a number past the last chunk, which the chunk getters turn into their fallback
// value.
uint32_t GeometryConfigData::GetChunkVertexCount(uint32_t i) const { return At(i) ? At(i)->vertexCount : 0; }
uint32_t GeometryConfigData::GetChunkIndexCount(uint32_t i) const {
  return At(i) ? static_cast<uint32_t>(At(i)->indices.size()) : 0;
}
uint32_t GeometryConfigData::GetChunkFaceNormalCount(uint32_t i) const {
  return At(i) ? static_cast<uint32_t>(At(i)->faceNormals.size() / 3) : 0;
}
uint32_t GeometryConfigData::GetChunkTextureSetCount(uint32_t i) const { return At(i) ? At(i)->textureSets : 0; }
uint32_t GeometryConfigData::GetChunkMaxVertexInfluences(uint32_t i) const {
  return At(i) ? At(i)->maxVertexInfluences : 0;
}
bool GeometryConfigData::ChunkHasNormals(uint32_t i) const { return At(i) && !At(i)->normals.empty(); }
bool GeometryConfigData::ChunkHasColours(uint32_t i, bool diffuse) const {
  return At(i) && !(diffuse ? At(i)->colours : At(i)->speculars).empty();
}

// dest must reach to the end of the last vertex: 3 vertices at a stride of 32 need 2 * 32 + 12 =
// 76 bytes.
bool GeometryConfigData::CopyChunkPositions(uint32_t i, void* dest, uint32_t stride) const {
  if (!At(i) || !dest) return false;
  CopyStrided(At(i)->positions.data(), 3, 3, At(i)->vertexCount, dest, stride);
  return true;
}

bool GeometryConfigData::CopyChunkTexCoords(uint32_t i, uint32_t set, void* dest, uint32_t stride) const {
  const Chunk* c = At(i);
  if (!c || !dest || set >= c->textureSets) return false;
  // The sets of one vertex lie side by side. With 2 sets, set 1 starts at float 2 and moves on 4
  // floats per vertex, so vertex 1 reads floats 6 and 7.
  CopyStrided(c->texCoords.data() + 2 * set, 2, 2 * c->textureSets, c->vertexCount, dest, stride);
  return true;
}

bool GeometryConfigData::CopyChunkNormals(uint32_t i, void* dest, uint32_t stride) const {
  if (!ChunkHasNormals(i) || !dest) return false;
  CopyStrided(At(i)->normals.data(), 3, 3, At(i)->vertexCount, dest, stride);
  return true;
}

bool GeometryConfigData::CopyChunkColours(uint32_t i, void* dest, uint32_t stride, uint32_t defaultColour,
                                          bool diffuse) const {
  const Chunk* c = At(i);
  if (!c || !dest) return false;
  const std::vector<uint32_t>& colours = diffuse ? c->colours : c->speculars;
  for (uint32_t v = 0; v < c->vertexCount; ++v) {
    // Loading made sure that a list with any colours has exactly vertexCount of them, so
    // colours[v] is in range.
    const uint32_t colour = colours.empty() ? defaultColour : colours[v];
    std::memcpy(static_cast<uint8_t*>(dest) + size_t{v} * stride, &colour, sizeof colour);
  }
  return true;
}

bool GeometryConfigData::CopyChunkIndices(uint32_t i, uint16_t* dest) const {
  if (!At(i) || !dest) return false;
  // Indices are written without gaps; dest must hold GetChunkIndexCount values.
  std::copy(At(i)->indices.begin(), At(i)->indices.end(), dest);
  return true;
}

bool GeometryConfigData::CopyChunkFaceNormals(uint32_t i, float* dest) const {
  if (!At(i) || !dest) return false;
  // dest must hold three floats for each normal that GetChunkFaceNormalCount reports.
  std::copy(At(i)->faceNormals.begin(), At(i)->faceNormals.end(), dest);
  return true;
}

const String& GeometryConfigData::GetChunkMaterialName(uint32_t i) const {
  return At(i) ? At(i)->materialName : NoText();
}
uint32_t GeometryConfigData::GetChunkTextureCount(uint32_t i) const {
  return At(i) ? static_cast<uint32_t>(At(i)->textures.size()) : 0;
}
const GeometryConfigData::Texture* GeometryConfigData::GetChunkTexture(uint32_t i, uint32_t t) const {
  // The count is 0 for a bad chunk number, so this one test also guards At. The pointer leads into
  // the chunk's own list and must not be kept across another load.
  return t < GetChunkTextureCount(i) ? &At(i)->textures[t] : nullptr;
}
uint32_t GeometryConfigData::GetChunkPropertyCount(uint32_t i) const {
  return At(i) ? static_cast<uint32_t>(At(i)->properties.size()) : 0;
}
bool GeometryConfigData::GetChunkProperty(uint32_t i, uint32_t p, String& key, String& value) const {
  if (p >= GetChunkPropertyCount(i)) return false;
  key = At(i)->properties[p].first;
  value = At(i)->properties[p].second;
  return true;
}
bool GeometryConfigData::GetChunkMaterialFlag(uint32_t i) const { return At(i) && At(i)->flag; }
float GeometryConfigData::GetChunkOpacity(uint32_t i) const { return At(i) ? At(i)->opacity : 1.0f; }
DisplayMaterial GeometryConfigData::GetChunkDisplayMaterial(uint32_t i) const {
  return At(i) ? At(i)->display : DisplayMaterial();
}

const String& GeometryConfigData::GetBoneName(uint32_t b) const { return b < m_bones.size() ? m_bones[b].name : NoText(); }
const String& GeometryConfigData::GetBoneParentName(uint32_t b) const {
  return b < m_bones.size() ? m_bones[b].parent : NoText();
}
Vector3 GeometryConfigData::GetBonePosition(uint32_t b) const { return b < m_bones.size() ? m_bones[b].position : Vector3(); }
Quaternion GeometryConfigData::GetBoneRotation(uint32_t b) const {
  return b < m_bones.size() ? m_bones[b].rotation : Quaternion();
}
uint32_t GeometryConfigData::GetBoneListCount(uint32_t b) const {
  return b < m_bones.size() ? static_cast<uint32_t>(m_bones[b].lists.size()) : 0;
}
// 0 is also a real chunk number, so a caller has to bound l by GetBoneListCount instead of reading
// 0 as "no list".
uint32_t GeometryConfigData::GetBoneListChunk(uint32_t b, uint32_t l) const {
  return l < GetBoneListCount(b) ? m_bones[b].lists[l].chunk : 0;
}
uint32_t GeometryConfigData::GetBoneListInfluenceCount(uint32_t b, uint32_t l) const {
  return l < GetBoneListCount(b) ? static_cast<uint32_t>(m_bones[b].lists[l].entries.size()) : 0;
}
bool GeometryConfigData::CopyBoneListInfluences(uint32_t b, uint32_t l, InfluenceEntry* dest) const {
  // The list count is 0 for a bad bone number, so m_bones[b] is reached only when both numbers are
  // in range. dest must hold GetBoneListInfluenceCount entries.
  if (l >= GetBoneListCount(b) || !dest) return false;
  std::copy(m_bones[b].lists[l].entries.begin(), m_bones[b].lists[l].entries.end(), dest);
  return true;
}

const String& GeometryConfigData::GetAttachmentName(uint32_t i) const {
  return i < m_attachments.size() ? m_attachments[i].name : NoText();
}
Vector3 GeometryConfigData::GetAttachmentPosition(uint32_t i) const {
  return i < m_attachments.size() ? m_attachments[i].position : Vector3();
}
Quaternion GeometryConfigData::GetAttachmentRotation(uint32_t i) const {
  return i < m_attachments.size() ? m_attachments[i].rotation : Quaternion();
}

}  // namespace Zun
