/*
 * Parses a binary mesh file into geometry chunks, materials, influence bones, a skeleton and
 * attachment points, then derives a bounding box, an oriented box and a texel ratio from them.
 * Load reads the mandatory blocks through ReadHeadAndChunks, loops over the optional ones and
 * hands over to FinishRead. The readers share one cursor, m_file, and report through an int result
 * that callers test after each step. Chunks and materials share one index, and a chunk's material
 * must be made before its geometry is read, because the material builds the chunk. The accessors
 * near the end answer with zeros, empty names or false where nothing is found.
 */
#include "mesh/KorvexIndexedMeshDefinition.h"

#include "mesh/CollisionBuildJob.h"
#include "mesh/MeshChunkVersions.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>
#include <unordered_map>

#include "platform/zun/render3d/GeometryConfigData.h"
#include "platform/zun/render3d/ParticleTypes.h"
#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/GeometryChunk.h"
#include "platform/zun/rendersystem/Material.h"
#include "platform/zun/rendersystem/MaterialManager.h"
#include "platform/zun/rendersystem/VertexItem.h"
#include "platform/zun/resource/Resource.h"
#include "platform/zun/resource/ResourceSystem.h"
#include "platform/zun/standard/ConfigParser.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/Log.h"
#include "platform/zun/standard/Rand.h"

namespace Zun {
namespace {

using namespace MeshFileResult;
namespace V = MeshChunkVersions;

// The names become 32-bit values at compile time, so a tag read from the file is matched with one
// integer comparison.
constexpr uint32_t kTagZURF = KorvexIndexedMeshDefinition::Tag("ZURF");
constexpr uint32_t kTagIDXM = KorvexIndexedMeshDefinition::Tag("IDXM");
constexpr uint32_t kTagINFO = KorvexIndexedMeshDefinition::Tag("INFO");
constexpr uint32_t kTagCHNK = KorvexIndexedMeshDefinition::Tag("CHNK");
constexpr uint32_t kTagMATL = KorvexIndexedMeshDefinition::Tag("MATL");
constexpr uint32_t kTagGEOM = KorvexIndexedMeshDefinition::Tag("GEOM");
constexpr uint32_t kTagNINF = KorvexIndexedMeshDefinition::Tag("NINF");
constexpr uint32_t kTagINFL = KorvexIndexedMeshDefinition::Tag("INFL");
constexpr uint32_t kTagSKEL = KorvexIndexedMeshDefinition::Tag("SKEL");
constexpr uint32_t kTagBONE = KorvexIndexedMeshDefinition::Tag("BONE");
constexpr uint32_t kTagATCH = KorvexIndexedMeshDefinition::Tag("ATCH");
constexpr uint32_t kTagPMIN = KorvexIndexedMeshDefinition::Tag("PMIN");

// Smallest encodings, for checking counts against the bytes left.
constexpr uint64_t kMinPaddedString = 4;
// This is the exact size, not just a minimum: five 4-byte values. ReadInfluences reads entries
// without testing each read because it has already held n x 20 bytes against the block.
constexpr uint64_t kInfluenceEntryBytes = 20;  // vertex, weight, offset
constexpr uint64_t kMinInfluenceList = 8;      // chunk, count
// Two empty strings (8), position (12), rotation (36) and list count (4) make 60 bytes. The 64-bit
// type matters too: a 32-bit count from the file multiplied by it cannot wrap and slip under a
// check.
constexpr uint64_t kMinBoneRecord = 2 * kMinPaddedString + 12 + 36 + 4;
// Tag, size and version (12), name (4), position (12), quaternion (16) and child count (4) make 48
// bytes.
constexpr uint64_t kMinBoneChunk = 12 + kMinPaddedString + 12 + 16 + 4;
// Rotation and position only; ReadAttachments adds kMinPaddedString for the name, which makes 52
// bytes a point.
constexpr uint64_t kAttachmentBytes = 36 + 12;

// The client is looked up on the first call and the pointer is kept for the rest of the process.
LogClient& MeshLog() {
  static LogClient* client = Log::GetClient("Mesh");
  return *client;
}

// Created and seeded on the first call and never deleted. CreateMaterial draws from it only when
// m_random is null.
Rand& ProcessRandom() {
  static Rand* random = [] {
    auto* r = new Rand;
    r->Randomise();
    return r;
  }();
  return *random;
}

// Goes through a local array, so v keeps its old value when the read fails.
bool ReadVector(MemoryFile& file, Vector3& v) {
  float f[3];
  if (!MeshFileSupport::ReadFloats(file, f, 3)) return false;
  v = {f[0], f[1], f[2]};
  return true;
}

bool ReadQuaternion(MemoryFile& file, Quaternion& q) {
  float f[4];
  if (!MeshFileSupport::ReadFloats(file, f, 4)) return false;
  q.Set(f[0], f[1], f[2], f[3]);
  return true;
}

// Fills the matrix storage directly in file order, which relies on m.m being nine contiguous
// floats.
bool ReadMatrix3(MemoryFile& file, Matrix3& m) { return MeshFileSupport::ReadFloats(file, &m.m[0][0], 9); }

// The name part of a path: after the last '/' or '\'.
size_t NameStart(const char* path) {
  // With no separator start stays 0 and the whole path is the name. In "a/b\c.x" the separators at
  // 1 and 3 give 4, the position of 'c'. A path that ends in a separator has an empty name.
  size_t start = 0;
  for (size_t i = 0; path[i]; ++i)
    if (path[i] == '/' || path[i] == '\\') start = i + 1;
  return start;
}

// Stores little-endian floats of the image into a vertex item.
void FloatsToItem(const uint8_t* src, uint8_t* dest, uint32_t floats) {
  // The bits are put together with shifts, so the result does not depend on the host's byte order,
  // and memcpy keeps src and dest free of alignment demands. The bytes 00 00 80 3F become
  // 0x3F800000, which is 1.0f.
  for (uint32_t i = 0; i < floats; ++i) {
    const uint32_t bits = uint32_t(src[4 * i]) | uint32_t(src[4 * i + 1]) << 8 | uint32_t(src[4 * i + 2]) << 16 |
                          uint32_t(src[4 * i + 3]) << 24;
    float f;
    std::memcpy(&f, &bits, 4);
    std::memcpy(dest + 4 * i, &f, 4);
  }
}

// Reads count records of floats floats each into an item (null: skipped).
bool ReadFloatItem(MemoryFile& file, GeometryChunk& chunk, uint32_t item, uint32_t count, uint32_t floats) {
  const size_t bytes = size_t{floats} * 4;
  // Multiplied in 64 bits, so that a huge count cannot wrap to a small size and pass.
  if (uint64_t{count} * bytes > file.Remaining()) return false;
  const GeometryChunk::MutableItemStream stream = chunk.GetItemStream(item);
  if (stream.pointer) {
    const uint8_t* src = file.Data() + file.Position();
    for (uint32_t v = 0; v < count; ++v) FloatsToItem(src + v * bytes, stream.pointer + size_t{v} * stream.stride, floats);
  }
  // The cursor moves past the records even when the chunk lacks the item; otherwise the next array
  // would be read from the wrong place.
  return file.Skip(size_t{count} * bytes);
}

// A skeleton bone with the small box every bone carries.
ParticleBone* NewBone(const PString& name, const Vector3& position, const Quaternion& orientation) {
  // The caller must either hang the bone under a parent or delete it, as BuildBoneTree does when
  // it finds no root.
  auto* bone = new ParticleBone(name);
  bone->SetFramePosition(position);
  bone->SetFrameOrientation(orientation);
  auto* box = new ParticleVisibleBoundingBox;
  box->SetBox({-0.01f, -0.01f, -0.01f}, {0.01f, 0.01f, 0.01f});
  bone->AddChild(box);
  return bone;
}

// Gives back one reference for each non-null entry and empties the vector, so a second call
// releases nothing twice.
void Release(std::vector<Material*>& materials) {
  for (Material* m : materials)
    if (m) m->ReleaseReference();
  materials.clear();
}

}  // namespace

KorvexIndexedMeshDefinition::KorvexIndexedMeshDefinition(const MeshConfig& config) : m_meshConfig(config) {}

// Each list holds a reference of its own. A material that sits in m_materials, has queued texture
// requests and is pending as well is released three times here, once for each list.
KorvexIndexedMeshDefinition::~KorvexIndexedMeshDefinition() {
  // A build in flight reads the chunks below: settle it first.
  m_collisionJob.reset();
  for (TextureRequests& set : m_textureRequests) set.material->ReleaseReference();
  delete m_rootBone;
  Release(m_pendingTextureMaterials);
  Release(m_materials);
  for (GeometryChunk* chunk : m_chunks)
    if (chunk) chunk->ReleaseReference();
}

// The result is a reference, so an index past the end needs an object that outlives the call: one
// empty name, made on first use and never freed.
const PString& KorvexIndexedMeshDefinition::GetChunkMaterialName(uint32_t i) const {
  static const PString* none = new PString;
  return i < m_materialNames.size() ? m_materialNames[i] : *none;
}

// Counts single textures, not materials: two materials with three requests and one give 4.
// ApplyTextureRequests empties the queue, after which this is 0.
uint32_t KorvexIndexedMeshDefinition::GetTextureRequestCount() const {
  uint32_t count = 0;
  for (const TextureRequests& set : m_textureRequests) count += static_cast<uint32_t>(set.requests.size());
  return count;
}

// Formats the message into m_error, adds the cursor position while a file is open, sets the code
// and logs at once. It returns nothing, which lets the readers leave with "return Fail(...)". Each
// failure overwrites the previous m_error.
void KorvexIndexedMeshDefinition::Fail(int& result, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  m_error.FormatV(format, args);
  va_end(args);
  if (!m_file.IsEmpty()) m_error.AppendFormat(" (at byte %zu)", m_file.Position());
  result = code;
  MeshLog().OutputString("%s: %s", m_name.IsEmpty() ? "mesh file" : m_name.c_str(), m_error.c_str());
}

// A tag that does not match has still been consumed; only PeekTag steps back.
bool KorvexIndexedMeshDefinition::ExpectTag(int& result, uint32_t tag, const char* name) {
  uint32_t read = 0;
  if (m_file.Read(read) && read == tag) return true;
  Fail(result, BadFormat, "%s chunk expected", name);
  return false;
}

// Steps back over the four bytes it read, so the reader called next finds the tag again. With too
// few bytes left it answers false without stepping back.
bool KorvexIndexedMeshDefinition::PeekTag(uint32_t tag) {
  uint32_t read = 0;
  if (!m_file.Read(read)) return false;
  m_file.Move(-4);
  return read == tag;
}

// Has to be called straight after the size field is read, since the size counts from the byte that
// follows it: a size of 40 with the cursor at 108 ends at 148. A negative size counts as zero.
// Sizes read as uint32_t cannot turn negative in the 64-bit parameter.
uint64_t KorvexIndexedMeshDefinition::ChunkEnd(int64_t size) const {
  return size < 0 ? m_file.Position() : m_file.Position() + static_cast<uint64_t>(size);
}

// The end comes from a size in the file, so it is first cut to the file's real length. With 200
// bytes in the file, an end of 250 and the cursor at 180 the answer is 20. A cursor at or past the
// limit gives 0 instead of wrapping.
uint64_t KorvexIndexedMeshDefinition::BytesBefore(uint64_t end) const {
  const uint64_t limit = std::min<uint64_t>(end, m_file.Size());
  return limit > m_file.Position() ? limit - m_file.Position() : 0;
}

// ---- the whole file ----

void KorvexIndexedMeshDefinition::ReadHeadAndChunks(int& result, Display* display, MaterialManager* manager,
                                                    MeshMaterialOwner* owner, uint32_t defaultColour,
                                                    uint64_t& fileEnd) {
  m_error.Clear();
  // Kept as members because ReadChunk and the readers it calls take them from there, not from
  // parameters.
  m_display = display;
  m_manager = manager;
  m_owner = owner;
  // Without a display this is false, and DecideHardwareSkinning then leaves hardware skinning off.
  m_displaySkinningCapable = display && display->GetCapability(kSkinningCapability);
  // Must be settled before the first chunk is read: the skinning decision, the chunk hints and
  // ApplyInfluences all use this limit.
  if (m_displaySkinningCapable) m_paletteLimit = kPaletteLimit - 1;
  if (!owner) return Fail(result, NoContext, "no resource to load the mesh for");
  if (m_file.IsEmpty()) return Fail(result, NoData, "the mesh file is empty");
  m_file.SetPosition(0);

  uint32_t size = 0;
  if (!ExpectTag(result, kTagZURF, "ZURF")) return;
  if (!m_file.Read(size)) return Fail(result, BadFormat, "the file size is missing");
  // Handed back to the caller, which uses it to bound the optional blocks and to check where
  // reading stopped.
  fileEnd = ChunkEnd(size);
  if (!ExpectTag(result, kTagIDXM, "IDXM")) return;
  ReadInfo(result);
  if (result != Ok) return;

  for (uint32_t n = 0; n < m_infoChunkCount; ++n) {
    // Asked anew each round, because DropLastChunk may have taken the last slot back. With three
    // chunks in the file and the second one empty, the third is stored at index 1.
    const uint32_t chunk = GetChunkCount();
    ReadChunk(result, chunk, defaultColour);
    if (result != Ok) return;
    const GeometryChunk* read = GetChunk(chunk);
    // An empty chunk still has to be read in full to move the cursor past it; only then are the
    // chunk, its material and its name dropped.
    if (!read->GetNumVertices() || !read->GetNumFaces() || !read->GetNumIndices()) DropLastChunk();
  }
}

void KorvexIndexedMeshDefinition::Load(int& result, Display* display, MaterialManager* manager,
                                       MeshMaterialOwner* owner, uint32_t defaultColour) {
  uint64_t fileEnd = 0;
  result = Ok;
  ReadHeadAndChunks(result, display, manager, owner, defaultColour, fileEnd);
  if (result != Ok) return;

  // A bad optional chunk does not end the load by itself: the position goes
  // back to its start, so the end check below reports the file. A round
  // that reads nothing ends the loop (an unknown chunk would spin it).
  String optionalError;
  while (m_file.Position() < fileEnd) {
    // before, middle and last mark where each optional block starts. A failure rewinds only its
    // own block; blocks read earlier in the round stay consumed.
    const size_t before = m_file.Position();
    int optional = Ok;
    ReadInfluences(optional);
    if (optional != Ok) {
      optionalError = m_error;
      m_file.SetPosition(before);
      break;
    }
    const size_t middle = m_file.Position();
    // This reader and ReadInfluences return quietly when the tag is not theirs, so over several
    // rounds the two kinds of block may come in either order.
    if (middle < fileEnd) ReadAttachments(optional);
    if (optional != Ok) {
      optionalError = m_error;
      m_file.SetPosition(middle);
      break;
    }
    // ReadProgressiveInfo demands its tag, unlike the two readers above, so in a progressive mesh
    // whatever follows them in the same round must be a PMIN block.
    if (m_progressive && m_file.Position() < fileEnd) {
      const size_t last = m_file.Position();
      ReadProgressiveInfo(optional);
      if (optional != Ok) {
        optionalError = m_error;
        m_file.SetPosition(last);
        break;
      }
    }
    if (m_file.Position() == before) break;
  }

  if (!optionalError.IsEmpty()) {
    // already logged by the chunk's reader
    m_error = optionalError;
    // The reader's own code is not passed on: an ATCH block with an unknown version also reaches
    // the caller as BadFormat, with the reader's message kept in m_error.
    result = BadFormat;
    return;
  }
  FinishRead(result, fileEnd);
}

void KorvexIndexedMeshDefinition::FinishRead(int& result, uint64_t fileEnd) {
  // The totals are taken before the end check, so they are set even when that check fails.
  m_totalVertices = m_totalFaces = 0;
  for (const GeometryChunk* chunk : m_chunks) {
    m_totalVertices += chunk->GetNumVertices();
    m_totalFaces += chunk->GetNumFaces();
  }
  // Equality is required, so bytes left over fail the load just as reading past the stated size
  // does.
  if (m_file.Position() != fileEnd)
    return Fail(result, BadFormat, "the mesh data does not end where the file size says (%llu)",
                static_cast<unsigned long long>(fileEnd));
  FinishLoad();
  // The finishing steps work from chunks and bones already in memory, so the file's bytes are not
  // needed any more.
  m_file.Close();
  m_error.Clear();
  result = Ok;
}

void KorvexIndexedMeshDefinition::ReadInfo(int& result) {
  result = Ok;
  uint32_t size = 0, version = 0;
  // Newer versions only append fields: the two maxima, then six floats that are passed over.
  if (!ExpectTag(result, kTagINFO, "INFO")) return;
  if (!m_file.Read(size) || !m_file.Read(version)) return Fail(result, BadFormat, "INFO is cut short");
  if (version < V::kInfoFirst || version > V::kInfoExtraFloats)
    return Fail(result, BadVersion, "INFO version %u is not known", version);
  if (!ReadVector(m_file, m_origin) || !ReadQuaternion(m_file, m_orientation) || !m_file.Read(m_infoChunkCount))
    return Fail(result, BadFormat, "INFO is cut short");
  // For a version without the maxima these zeros remain, and a zero influence maximum keeps
  // DecideHardwareSkinning from choosing hardware. m_infoStoresMaxima tells such zeros from values
  // that came out of the file.
  m_maxInfluencesPerVertex = m_maxBonesPerChunk = 0;
  m_infoStoresMaxima = version >= V::kInfoInfluenceCounts;
  if (version >= V::kInfoInfluenceCounts && (!m_file.Read(m_maxInfluencesPerVertex) || !m_file.Read(m_maxBonesPerChunk)))
    return Fail(result, BadFormat, "INFO is cut short");
  if (version == V::kInfoExtraFloats && !m_file.Skip(6 * 4)) return Fail(result, BadFormat, "INFO is cut short");
}

// The order is fixed: the geometry reader asks the material to build the chunk, and the neighbour
// block has no count of its own and relies on the chunk's face count.
void KorvexIndexedMeshDefinition::ReadChunk(int& result, uint32_t chunk, uint32_t defaultColour) {
  result = Ok;
  int32_t size = 0, version = 0;
  uint32_t reserved = 0;
  if (!ExpectTag(result, kTagCHNK, "CHNK")) return;
  if (!m_file.Read(size)) return Fail(result, BadFormat, "CHNK is cut short");
  const uint64_t end = ChunkEnd(size);
  if (!m_file.Read(version) || !m_file.Read(reserved)) return Fail(result, BadFormat, "CHNK is cut short");
  if (version != 100) return Fail(result, BadVersion, "CHNK version %d is not known", version);

  MeshMaterialRecord record;
  ReadMaterial(result, record);
  if (result != Ok) return;
  MakeMaterial(result, m_manager, m_owner, chunk, record);
  if (result != Ok) return;
  ReadGeometry(result, chunk, defaultColour);
  if (result != Ok) return;
  // Neighbours are optional and looked for only inside this CHNK block, so a NINF tag beyond its
  // end is not taken for this chunk.
  if (m_file.Position() < end && PeekTag(kTagNINF)) ReadFaceNeighbours(result, chunk);
}

// Takes over the caller's reference without adding one and releases the chunk that held the slot.
// Growing leaves null chunks and empty names in between: storing at index 4 in an array of two
// makes 2 and 3 null.
void KorvexIndexedMeshDefinition::StoreChunk(uint32_t index, GeometryChunk* chunk, const PString& materialName) {
  if (index >= m_chunks.size()) m_chunks.resize(index + 1, nullptr);
  if (m_chunks[index]) m_chunks[index]->ReleaseReference();
  m_chunks[index] = chunk;
  if (m_materialNames.size() <= index) m_materialNames.resize(index + 1);
  m_materialNames[index] = materialName;
}

// Keeps the three parallel arrays in step. Materials and names are compared with the already
// shortened chunk count, so one is removed only if it belonged to the dropped chunk. Texture
// requests queued for that material stay queued under their own reference.
void KorvexIndexedMeshDefinition::DropLastChunk() {
  if (m_chunks.empty()) return;
  if (m_chunks.back()) m_chunks.back()->ReleaseReference();
  m_chunks.pop_back();
  if (m_materials.size() > m_chunks.size()) {
    if (m_materials.back()) m_materials.back()->ReleaseReference();
    m_materials.pop_back();
  }
  if (m_materialNames.size() > m_chunks.size()) m_materialNames.pop_back();
}

// ---- MATL ----
//   "MATL" u32 size, u32 version 102/103, padded name, u32 propertyCount,
//   propertyCount x (padded key, padded value), u32 flag, f opacity,
//   4 x RGB (diffuse, ambient, specular, emissive x 2), f power,
//   u32 textureCount, textureCount x (u32 stage, padded file, f amount)

void KorvexIndexedMeshDefinition::ReadMaterial(int& result, MeshMaterialRecord& record, bool withinTable) {
  // Fills a plain record and touches no material; MakeMaterial applies it. withinTable accepts
  // only the current version and takes the power exactly as stored.
  result = Ok;
  uint32_t size = 0, version = 0, count = 0, flag = 0;
  if (!ExpectTag(result, kTagMATL, "MATL")) return;
  if (!m_file.Read(size) || !m_file.Read(version)) return Fail(result, BadFormat, "MATL is cut short");
  if (withinTable ? version != V::kMaterialCurrent
                  : (version != V::kMaterialNoSpecular && version != V::kMaterialCurrent))
    return Fail(result, BadVersion, "MATL version %u is not known", version);
  if (!ReadPaddedString(m_file, record.name) || !m_file.Read(count))
    return Fail(result, BadFormat, "MATL name is cut short");
  // Checked before reserve, so memory is never set aside for a count the file cannot back. A
  // property is at least two 4-byte strings: 1000 of them need 8000 bytes left.
  if (uint64_t{count} * 2 * kMinPaddedString > m_file.Remaining())
    return Fail(result, BadFormat, "MATL claims %u properties, more than the file holds", count);
  record.properties.clear();
  record.properties.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    PString key, value;
    if (!ReadPaddedString(m_file, key) || !ReadPaddedString(m_file, value))
      return Fail(result, BadFormat, "MATL property %u is cut short", i);
    record.properties.emplace_back(std::move(key), std::move(value));
  }
  float colours[12];
  float power = 0.0f;
  if (!m_file.Read(flag) || !m_file.Read(record.opacity) || !ReadFloats(m_file, colours, 12) || !m_file.Read(power))
    return Fail(result, BadFormat, "MATL colours are cut short");
  record.flag = flag != 0;
  // Four RGB triples in a row: colours[7] goes to Colour(2)[1].
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 3; ++k) record.display.Colour(c)[k] = colours[3 * c + k];
  // The file stores twice the emissive colour, so 0.8 becomes 0.4.
  for (float& v : record.display.emissive) v *= 0.5f;
  // The power has three sources: a table entry keeps the stored value, the older version gets
  // black specular and a fixed 10, and the current version is raised to at least 10, so 4 becomes
  // 10 while 25 stays 25.
  if (withinTable) {
    record.display.power = power;
  } else if (version == V::kMaterialNoSpecular) {
    for (float& v : record.display.specular) v = 0.0f;
    record.display.power = 10.0f;
  } else {
    record.display.power = power < 10.0f ? 10.0f : power;
  }

  if (!m_file.Read(count)) return Fail(result, BadFormat, "MATL texture count is missing");
  // Stage and amount take 8 bytes and the file string at least 4, so a texture needs 12.
  if (uint64_t{count} * (8 + kMinPaddedString) > m_file.Remaining())
    return Fail(result, BadFormat, "MATL claims %u textures, more than the file holds", count);
  record.textures.clear();
  record.textures.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    MeshTextureRequest texture;
    String file;
    if (!m_file.Read(texture.stage) || !ReadPaddedString(m_file, file) || !m_file.Read(texture.amount))
      return Fail(result, BadFormat, "MATL texture %u is cut short", i);
    // Only the lower-cased name survives from the stored path; the mesh's directory goes in front.
    // For a mesh in "data/", "Textures\Arm.tga" becomes "data/arm.tga". m_name must therefore be
    // set before any material is read.
    const size_t start = NameStart(file.c_str());
    String name = file.Mid(start);
    name.ToLower();
    texture.file = ResolveTexturePath(name.c_str());
    record.textures.push_back(std::move(texture));
  }
}

// ---- GEOM ----
//   "GEOM" i32 size, i32 version 101-201, u32 flags (bits 0-4: primitive),
//   [201: u32 extraFlags], f hint, u32 vertexCount, faceCount, indexCount,
//   faceNormalCount, [103-199: u32 textureSetCount], [102+: u32
//   weightsPerVertex], [200+: padded material name], vertices (3f position,
//   textureSetCount x 2f uv), u16 indices, normals 3f, [104-199: u32
//   colours], face normals 3f, [201, extraFlags bit 0: item 27, 3f]

void KorvexIndexedMeshDefinition::DecideHardwareSkinning() {
  // All conditions must hold: some influences but not too many a vertex, a palette that fits, a
  // capable display and no setting that asks for software. This only switches hardware on; a later
  // chunk cannot switch it off again.
  if (m_maxInfluencesPerVertex && m_maxInfluencesPerVertex <= m_influenceLimit &&
      m_maxBonesPerChunk <= m_paletteLimit && m_displaySkinningCapable && !m_meshConfig.SoftwareAnimation.IsTrue())
    m_hardwareSkinning = true;
}

void KorvexIndexedMeshDefinition::SetUpHint(StandardChunkHint& hint, uint32_t weightsPerVertex, bool hardware,
                                            uint32_t blendWeights, uint32_t paletteSize) {
  if (m_meshConfig.SoftwareLighting.IsTrue()) hint.softwareLighting = true;
  // Tests whether the setting is present, not its value, so a configured 0 is passed on as 0.
  hint.vertexBufferMode = m_meshConfig.DynamicVertex.present ? m_meshConfig.DynamicVertex.value
                                                             : uint32_t{StandardChunkHint::kDefault};
  hint.indexBufferMode = m_meshConfig.DynamicIndex.present ? m_meshConfig.DynamicIndex.value
                                                           : uint32_t{StandardChunkHint::kDefault};
  // Unweighted chunks stop here with the skinning fields at their defaults. For the others the
  // hardware fields and the software flag exclude each other.
  if (!weightsPerVertex) return;
  hint.weighted = true;
  if (hardware) {
    hint.blendWeights = blendWeights;
    hint.paletteSize = paletteSize;
    hint.floatWeights = m_meshConfig.HardwareAnimationFloatPrecision.IsTrue();
  } else {
    hint.softwareSkinning = true;
  }
}

// Starts every vertex with full weight on palette slot 0 and zero elsewhere, so a vertex that no
// influence names still has valid blend data. ApplyInfluences wipes this when a vertex gets its
// first influence. False means the chunk lacks the items for it.
bool KorvexIndexedMeshDefinition::InitialiseWeights(GeometryChunk& chunk) {
  const uint32_t count = chunk.GetNumVertices();
  const GeometryChunk::MutableItemStream indices = chunk.GetItemStream(kVertexItemBlendIndices);
  if (!indices.pointer) return false;
  if (!chunk.GetHint().floatWeights) {
    const GeometryChunk::MutableItemStream packed = chunk.GetItemStream(kVertexItemPackedWeights);
    if (!packed.pointer) return false;
    for (uint32_t v = 0; v < count; ++v) {
      // The first weight is the top byte, where 0xFF stands for 1.0; the other three are zero.
      // ApplyInfluences uses the same layout.
      const uint32_t first = 0xFF000000u;
      std::memcpy(packed.pointer + size_t{v} * packed.stride, &first, 4);
    }
  } else {
    // The chunk carries one of items 5 to 8 (one to four floats).
    uint32_t item = kVertexItemWeights4;
    while (item >= kVertexItemWeights1 && !chunk.GetItemStream(item).pointer) --item;
    // The search ran below the one-float item, so the chunk has no float weights at all.
    if (item < kVertexItemWeights1) return false;
    const GeometryChunk::MutableItemStream weights = chunk.GetItemStream(item);
    // The item numbers rise with the float count: item 7 gives 7 - 5 + 1 = 3 floats.
    const uint32_t floats = item - kVertexItemWeights1 + 1;
    for (uint32_t v = 0; v < count; ++v)
      for (uint32_t k = 0; k < floats; ++k) {
        const float w = k == 0 ? 1.0f : 0.0f;
        std::memcpy(weights.pointer + size_t{v} * weights.stride + 4 * k, &w, 4);
      }
  }
  for (uint32_t v = 0; v < count; ++v) std::memset(indices.pointer + size_t{v} * indices.stride, 0, 4);
  return true;
}

// The null pointer selects the mesh's own block layout and leaves the choice of skinning to
// DecideHardwareSkinning.
void KorvexIndexedMeshDefinition::ReadGeometry(int& result, uint32_t chunk, uint32_t defaultColour) {
  ReadGeometryForm(result, chunk, defaultColour, nullptr);
}

// Here the caller dictates the skinning; that the pointer is set also selects the level's block
// layout.
void KorvexIndexedMeshDefinition::ReadLevelGeometry(int& result, uint32_t chunk, uint32_t defaultColour,
                                                    bool hardwareSkinning) {
  ReadGeometryForm(result, chunk, defaultColour, &hardwareSkinning);
}

void KorvexIndexedMeshDefinition::ReadGeometryForm(int& result, uint32_t chunkIndex, uint32_t defaultColour,
                                                   const bool* levelSkinning) {
  // levelSkinning does two jobs: its value is the skinning, and whether it is null selects the
  // layout. A level's block stores no texture-set count (one set is assumed) and no colours, has
  // its material name from an earlier version on, and must end exactly where its size says.
  result = Ok;
  int32_t size = 0, version = 0;
  uint32_t flags = 0, extraFlags = 0, vertexCount = 0, faceCount = 0, indexCount = 0, faceNormalCount = 0;
  uint32_t textureSets = 1, weightsPerVertex = 0, kind = 0;
  float hintValue = 0.0f;
  PString materialName;
  if (!ExpectTag(result, kTagGEOM, "GEOM")) return;
  if (!m_file.Read(size)) return Fail(result, BadFormat, "GEOM is cut short");
  const uint64_t end = ChunkEnd(size);
  if (!m_file.Read(version)) return Fail(result, BadFormat, "GEOM is cut short");
  if (version < V::kGeomFirst || version > V::kGeomExtraFlags)
    return Fail(result, BadVersion, "GEOM version %d is not known", version);
  if (!m_file.Read(flags) || (version == V::kGeomExtraFlags && !m_file.Read(extraFlags)))
    return Fail(result, BadFormat, "GEOM is cut short");
  const bool oldWithTextureSets = version >= V::kGeomTextureSets && version <= V::kGeomLastOld;
  if (!GeometryChunk::PrimitiveKindFromCode(flags & GeometryChunk::kPrimitiveMask, kind))
    return Fail(result, BadFormat, "GEOM primitive code %u is not known", flags & GeometryChunk::kPrimitiveMask);
  // The reads run in file order through short-circuit evaluation. Each version test guards the
  // read beside it, so a field the version lacks is not read and keeps its initial value, such as
  // one texture set.
  if (!m_file.Read(hintValue) || !m_file.Read(vertexCount) || !m_file.Read(faceCount) || !m_file.Read(indexCount) ||
      !m_file.Read(faceNormalCount) ||
      (!levelSkinning && oldWithTextureSets && !m_file.Read(textureSets)) ||
      (version >= V::kGeomWeights && !m_file.Read(weightsPerVertex)) ||
      (version >= (levelSkinning ? V::kGeomTextureSets : V::kGeomMaterialName) &&
       !ReadPaddedString(m_file, materialName)))
    return Fail(result, BadFormat, "GEOM counts are cut short");

  // Every count is held against the bytes of this chunk before anything is
  // made for it.
  if (textureSets > kMaxTextureSets)
    return Fail(result, BadFormat, "GEOM claims %u texture sets, at most %u are possible", textureSets,
                kMaxTextureSets);
  if (weightsPerVertex > 4) return Fail(result, BadFormat, "GEOM claims %u weights a vertex", weightsPerVertex);
  const bool colours = !levelSkinning && version >= V::kGeomColours && version <= V::kGeomLastOld;
  const bool tangents = version == V::kGeomExtraFlags && (extraFlags & 1);
  // A vertex takes 12 bytes of position, 8 for each texture set and 12 of normal, plus 4 for a
  // colour and 12 for item 27 where present. With one set and no extras that is 32, so 100
  // vertices and 300 indices need 3200 + 600 = 3800 bytes.
  const uint64_t vertexBytes = 12 + 8 * uint64_t{textureSets} + 12 + (colours ? 4 : 0) + (tangents ? 12 : 0);
  const uint64_t needed = vertexCount * vertexBytes + uint64_t{indexCount} * 2 + uint64_t{faceNormalCount} * 12;
  // The loops further down read vertices, indices and colours without testing each read; this
  // check is what allows that.
  if (needed > BytesBefore(end))
    return Fail(result, BadFormat,
                "GEOM claims %u vertices, %u indices and %u face normals, more than its %llu bytes hold",
                vertexCount, indexCount, faceNormalCount, static_cast<unsigned long long>(BytesBefore(end)));
  // Nothing stored need grow with the face count, so the byte check says nothing about it. This
  // bound keeps arrays sized by faces in proportion to the rest.
  if (faceCount > std::max(indexCount, vertexCount))
    return Fail(result, BadFormat, "GEOM claims %u faces for %u indices", faceCount, indexCount);

  Material* material = GetMaterial(chunkIndex);
  if (!material) return Fail(result, BadFormat, "GEOM has no material");
  StandardChunkHint hint;
  hint.value = hintValue;
  // Has to come before the hint is set up, which needs the final choice between hardware and
  // software.
  if (!levelSkinning && version >= V::kGeomWeights) DecideHardwareSkinning();
  const bool hardware = levelSkinning ? *levelSkinning : m_hardwareSkinning;
  SetUpHint(hint, version >= V::kGeomWeights ? weightsPerVertex : 0, hardware, kInfluenceLimit, m_paletteLimit);
  // Face normals are one a face wherever they are used, so the array holds
  // faceCount of them whatever the file claims.
  GeometryChunk* chunk = material->CreateGeometryChunk(m_display, vertexCount, faceCount, indexCount,
                                                       faceNormalCount ? faceCount : 0, kind, hint);
  if (!chunk) return Fail(result, BadFormat, "the material could not build a chunk of %u vertices", vertexCount);
  // Stored at once, so that when a later step fails the chunk already has an owner that releases
  // it.
  StoreChunk(chunkIndex, chunk, materialName);
  // The primitive bits were already passed on as kind; only the file's other flags are added to
  // those the chunk was built with.
  chunk->SetFlags(chunk->GetFlags() | (flags & ~uint32_t{GeometryChunk::kPrimitiveMask}));

  if (vertexCount) {
    if (weightsPerVertex && hardware && !InitialiseWeights(*chunk))
      return Fail(result, MissingVertexItem, "the chunk built for skinning has no weight or blend-index item");
    const GeometryChunk::MutableItemStream positions = chunk->GetItemStream(kVertexItemPosition);
    if (!positions.pointer) return Fail(result, MissingVertexItem, "the chunk built has no positions");
    const GeometryChunk::MutableItemStream diffuse = chunk->GetItemStream(kVertexItemDiffuse);
    // Every vertex starts with the default colour; colours stored in the file, if any, replace it
    // further down.
    if (diffuse.pointer)
      for (uint32_t v = 0; v < vertexCount; ++v)
        std::memcpy(diffuse.pointer + size_t{v} * diffuse.stride, &defaultColour, 4);
    // Position and texture coordinates are interleaved. With two sets a record is 12 + 16 = 28
    // bytes and set k starts at 12 + 8k. A set the chunk has no item for is not copied, but its
    // bytes still count.
    const uint32_t record = 12 + 8 * textureSets;
    const uint8_t* src = m_file.Data() + m_file.Position();
    for (uint32_t v = 0; v < vertexCount; ++v, src += record) {
      FloatsToItem(src, positions.pointer + size_t{v} * positions.stride, 3);
      for (uint32_t k = 0; k < textureSets; ++k) {
        const GeometryChunk::MutableItemStream uv = chunk->GetItemStream(kVertexItemTexCoord0 + k);
        if (uv.pointer) FloatsToItem(src + 12 + 8 * k, uv.pointer + size_t{v} * uv.stride, 2);
      }
    }
    // The loop read through a raw pointer, so the cursor has to be moved separately.
    m_file.Skip(size_t{vertexCount} * record);
  }
  if (indexCount) {
    uint16_t* indices = chunk->GetIndexArray();
    if (!indices) return Fail(result, MissingVertexItem, "the chunk built has no index array");
    for (uint32_t i = 0; i < indexCount; ++i) {
      m_file.Read(indices[i]);
      // With 100 vertices 99 is the last valid index. Catching a larger one here keeps lookups by
      // index inside the vertex items.
      if (indices[i] >= vertexCount)
        return Fail(result, BadFormat, "GEOM index %u is %u, not below the vertex count %u", i, indices[i],
                    vertexCount);
    }
  }
  if (vertexCount) {
    ReadFloatItem(m_file, *chunk, kVertexItemNormal, vertexCount, 3);
    if (colours) {
      // Read into a buffer even when the chunk has no diffuse item, to move the cursor on. The
      // display converts the colours; without one they are stored as read.
      std::vector<uint32_t> file(vertexCount);
      for (uint32_t& c : file) m_file.Read(c);
      const GeometryChunk::MutableItemStream diffuse = chunk->GetItemStream(kVertexItemDiffuse);
      if (diffuse.pointer) {
        std::vector<uint32_t> converted(vertexCount);
        if (m_display)
          m_display->ConvertColorArray(file.data(), converted.data(), vertexCount);
        else
          converted = file;
        for (uint32_t v = 0; v < vertexCount; ++v)
          std::memcpy(diffuse.pointer + size_t{v} * diffuse.stride, &converted[v], 4);
      }
    }
  }
  if (faceNormalCount) {
    float* normals = chunk->GetFaceNormalArray();
    if (!normals) return Fail(result, MissingVertexItem, "the chunk built has no face-normal array");
    // The file's count may differ from the array's. If 10 are claimed and the array holds 8, then
    // 8 are read and the other 2 x 12 = 24 bytes are skipped.
    const uint32_t kept = std::min(faceNormalCount, chunk->GetNumFaceNormals());
    ReadFloats(m_file, normals, kept * 3);
    m_file.Skip(size_t{faceNormalCount - kept} * 12);
  }
  if (tangents && vertexCount) ReadFloatItem(m_file, *chunk, kVertexItemTangent, vertexCount, 3);
  if (levelSkinning) {
    if (m_file.Position() != end) Fail(result, BadFormat, "GEOM does not end where its size says");
    return;
  }
  // A mesh's block may be longer than what was read, and the rest is passed over. The max keeps
  // the cursor from moving backwards when the stated size is too small.
  m_file.SetPosition(static_cast<size_t>(std::max<uint64_t>(end, m_file.Position())));
}

// ---- NINF ----
//   "NINF" i32 size, i32 version 100, faceCount x 12-byte records

void KorvexIndexedMeshDefinition::ReadFaceNeighbours(int& result, uint32_t chunkIndex) {
  result = Ok;
  int32_t size = 0, version = 0;
  if (!ExpectTag(result, kTagNINF, "NINF")) return;
  if (!m_file.Read(size) || !m_file.Read(version)) return Fail(result, BadFormat, "NINF is cut short");
  if (version != 100) return Fail(result, BadVersion, "NINF version %d is not known", version);
  GeometryChunk* chunk = GetChunk(chunkIndex);
  if (!chunk) return Fail(result, BadFormat, "NINF without a chunk");
  const uint32_t faces = chunk->GetNumFaces();
  // The record count is the chunk's face count, since the block stores none. It is checked before
  // the array is created, so a short block leaves the chunk without one.
  if (uint64_t{faces} * kFaceNeighborsBytes > m_file.Remaining())
    return Fail(result, BadFormat, "NINF holds fewer than the %u records of its chunk", faces);
  chunk->CreateFaceNeighborArray();
  if (faces && !ReadFaceNeighbors(m_file, chunk->GetFaceNeighborArray(), faces))
    return Fail(result, BadFormat, "NINF is cut short");
}

// ---- ATCH ----
//   "ATCH" u32 size, u32 version 100, u32 count, count x (padded name,
//   3x3 rotation, 3f position)

void KorvexIndexedMeshDefinition::ReadAttachments(int& result) {
  result = Ok;
  // A missing block is no error: the result stays Ok and the cursor stays put.
  if (!PeekTag(kTagATCH)) return;
  uint32_t size = 0, version = 0, count = 0;
  m_file.Skip(4);
  if (!m_file.Read(size) || !m_file.Read(version)) return Fail(result, BadFormat, "ATCH is cut short");
  if (version != 100) return Fail(result, BadVersion, "ATCH version %u is not known", version);
  if (!m_file.Read(count)) return Fail(result, BadFormat, "ATCH is cut short");
  if (uint64_t{count} * (kMinPaddedString + kAttachmentBytes) > m_file.Remaining())
    return Fail(result, BadFormat, "ATCH claims %u points, more than the file holds", count);
  // Points are appended, so a second ATCH block adds to the first.
  m_attachments.reserve(m_attachments.size() + count);
  for (uint32_t i = 0; i < count; ++i) {
    Attachment point;
    if (!ReadPaddedString(m_file, point.name) || !ReadMatrix3(m_file, point.rotation) ||
        !ReadVector(m_file, point.position))
      return Fail(result, BadFormat, "ATCH point %u is cut short", i);
    m_attachments.push_back(std::move(point));
  }
}

// ---- INFL / SKEL ----
//   "INFL" u32 size, u32 version 100, u32 boneCount, boneCount x (padded
//   name, padded parent, 3f position, 3x3 rotation, u32 listCount,
//   listCount x (u32 chunk, u32 n, n x (u32 vertex, f weight, 3f offset)))
//   "SKEL" u32 size, u32 version 100, root BONE
//   "BONE" u32 size, u32 version, padded name, 3f position, 4f rotation,
//   u32 childCount, childCount x BONE

void KorvexIndexedMeshDefinition::ReadInfluences(int& result) {
  result = Ok;
  uint32_t tag = 0, size = 0, version = 0, boneCount = 0;
  if (!m_file.Read(tag)) return;
  // Some other block: the tag is put back for the reader whose turn comes next.
  if (tag != kTagINFL && tag != kTagSKEL) {
    m_file.Move(-4);
    return;
  }
  if (!m_file.Read(size)) return Fail(result, BadFormat, "%s is cut short", tag == kTagINFL ? "INFL" : "SKEL");
  const uint64_t end = ChunkEnd(size);
  if (!m_file.Read(version)) return Fail(result, BadFormat, "influences are cut short");
  if (version != 100) {
    m_file.Move(-4);
    return;
  }
  // A null parent makes the bone read here the root of the skeleton.
  if (tag == kTagSKEL) return ReadBone(result, nullptr);

  if (!m_file.Read(boneCount)) return Fail(result, BadFormat, "INFL is cut short");
  if (boneCount >= kMaxInfluenceBones) boneCount = 0;
  if (boneCount * kMinBoneRecord > BytesBefore(end))
    return Fail(result, BadFormat, "INFL claims %u bones, more than it holds", boneCount);
  // Collected locally and moved into the member only after the end check, so a failed block leaves
  // earlier influence bones as they were.
  std::vector<InfluenceDefinition> bones(boneCount);
  for (uint32_t b = 0; b < boneCount; ++b) {
    InfluenceDefinition& bone = bones[b];
    uint32_t lists = 0;
    if (!ReadPaddedString(m_file, bone.name) || !ReadPaddedString(m_file, bone.parentName) ||
        !ReadVector(m_file, bone.position) || !ReadMatrix3(m_file, bone.rotation) || !m_file.Read(lists))
      return Fail(result, BadFormat, "INFL bone %u is cut short", b);
    if (lists * kMinInfluenceList > BytesBefore(end))
      return Fail(result, BadFormat, "INFL bone %u claims %u lists, more than it holds", b, lists);
    for (uint32_t l = 0; l < lists; ++l) {
      InfluenceList list;
      uint32_t n = 0;
      if (!m_file.Read(list.chunk) || !m_file.Read(n)) return Fail(result, BadFormat, "INFL list is cut short");
      if (n * kInfluenceEntryBytes > BytesBefore(end))
        return Fail(result, BadFormat, "INFL list claims %u entries, more than it holds", n);
      // If there is no such chunk the entries are kept unchecked. ApplyInfluences matches lists by
      // chunk index and tests every vertex again before it writes.
      const GeometryChunk* chunk = GetChunk(list.chunk);
      list.entries.reserve(n);
      for (uint32_t e = 0; e < n; ++e) {
        InfluenceEntry entry;
        m_file.Read(entry.vertex);
        m_file.Read(entry.weight);
        ReadFloats(m_file, entry.offset, 3);
        // An entry naming a vertex its chunk does not have could only ever
        // write outside that chunk's vertices.
        if (chunk && entry.vertex >= chunk->GetNumVertices()) {
          MeshLog().OutputString("%s: INFL bone %u names vertex %u of chunk %u, which has %u; entry dropped",
                                 m_name.c_str(), b, entry.vertex, list.chunk, chunk->GetNumVertices());
          // All 20 bytes of the entry are already read, so dropping it leaves the cursor on the
          // next one.
          continue;
        }
        list.entries.push_back(entry);
      }
      // Lists that are empty, or lost every entry, are not kept, so a bone may report fewer lists
      // than the file states.
      if (!list.entries.empty()) bone.lists.push_back(std::move(list));
    }
  }
  if (m_file.Position() != end) return Fail(result, BadFormat, "INFL does not end where its size says");
  m_influenceBones = std::move(bones);
}

// Reads depth first, hanging each bone under its parent before its children are read. A bone
// without a parent replaces m_rootBone and its old tree. After a failure the part already read
// stays hung there and is owned there.
void KorvexIndexedMeshDefinition::ReadBone(int& result, ParticleBone* parent, uint32_t depth) {
  result = Ok;
  uint32_t size = 0, version = 0, children = 0;
  // The nesting depth is set by the file, so without a limit it could use up the call stack.
  if (depth >= kMaxBoneDepth) return Fail(result, BadFormat, "the skeleton nests deeper than %u", kMaxBoneDepth);
  if (!ExpectTag(result, kTagBONE, "BONE")) return;
  if (!m_file.Read(size) || !m_file.Read(version)) return Fail(result, BadFormat, "BONE is cut short");
  if (version != 100 && version != 102 && version != 1 && version != 20 && version != 50)
    return Fail(result, BadVersion, "BONE version %u is not known", version);
  PString name;
  Vector3 position;
  Quaternion rotation;
  if (!ReadPaddedString(m_file, name) || !ReadVector(m_file, position) || !ReadQuaternion(m_file, rotation) ||
      !m_file.Read(children))
    return Fail(result, BadFormat, "BONE is cut short");
  if (children * kMinBoneChunk > m_file.Remaining())
    return Fail(result, BadFormat, "BONE claims %u children, more than the file holds", children);

  ParticleBone* bone = NewBone(name, position, rotation);
  if (parent) {
    parent->AddChild(bone);
  } else {
    delete m_rootBone;
    m_rootBone = bone;
  }
  // Each call sets result to Ok on entry, so the loop must test it before the next child;
  // otherwise a sibling would hide an earlier failure.
  for (uint32_t c = 0; c < children && result == Ok; ++c) ReadBone(result, bone, depth + 1);
}

// ---- PMIN ----

void KorvexIndexedMeshDefinition::ReadProgressiveInfo(int& result) {
  // Checks the block and moves past it; apart from m_trailerOverrun nothing is kept.
  result = Ok;
  uint32_t size = 0, version = 0, counts[4] = {};
  if (!ExpectTag(result, kTagPMIN, "PMIN")) return;
  if (!m_file.Read(size) || !m_file.Read(version)) return Fail(result, BadFormat, "PMIN is cut short");
  if (version != 101) return Fail(result, BadVersion, "PMIN version %u is not known", version);
  m_trailerOverrun = false;
  for (uint32_t& count : counts)
    if (!m_file.Read(count)) {
      m_trailerOverrun = true;
      return Fail(result, BadFormat, "PMIN counts are cut short");
    }
  // The list is taken only when all of it is there; otherwise it is passed
  // over without moving, and the records are read from where it would be.
  const uint64_t listBytes = 4 * uint64_t{counts[0]};
  if (listBytes && listBytes <= m_file.Remaining()) m_file.Skip(static_cast<size_t>(listBytes));
  // Records of four, two and one words, checked against what is left
  // before any is read. Each record's run count names the records of the
  // next level it owns; as nothing is kept, the runs are not followed.
  const uint64_t words = 4 * uint64_t{counts[1]} + 2 * uint64_t{counts[2]} + counts[3];
  if (words * 4 > m_file.Remaining()) {
    m_trailerOverrun = true;
    return Fail(result, BadFormat, "PMIN claims %llu record words, more than the file holds",
                static_cast<unsigned long long>(words));
  }
  m_file.Skip(static_cast<size_t>(words * 4));
}

// ---- influences ----

void KorvexIndexedMeshDefinition::ApplyInfluences() {
  // Writes the influence lists into the blend items of the chunks. Chunks marked as
  // software-skinned, and those without an index or weight item, are left alone.
  for (uint32_t c = 0; c < m_chunks.size(); ++c) {
    GeometryChunk* chunk = m_chunks[c];
    if (!chunk || (chunk->GetFlags() & GeometryChunk::kFlagSoftwareSkinned)) continue;
    const GeometryChunk::MutableItemStream indices = chunk->GetItemStream(kVertexItemBlendIndices);
    uint32_t weightItem = 0, slots = 0;
    // Searches from four floats down to one, so the widest float item wins. Packed weights are the
    // fallback and take their slot count from the hint, held to the four bytes a packed word has.
    for (uint32_t item = kVertexItemWeights4; item >= kVertexItemWeights1 && !weightItem; --item)
      if (chunk->GetItemStream(item).pointer) weightItem = item, slots = item - kVertexItemWeights1 + 1;
    if (!weightItem && chunk->GetItemStream(kVertexItemPackedWeights).pointer) {
      weightItem = kVertexItemPackedWeights;
      slots = std::clamp<uint32_t>(chunk->GetHint().blendWeights, 1, 4);
    }
    if (!indices.pointer || !weightItem) continue;
    const GeometryChunk::MutableItemStream weights = chunk->GetItemStream(weightItem);
    const uint32_t vertexCount = chunk->GetNumVertices();
    // Blend slots each vertex has filled; the marker bytes say the same, but
    // a vertex whose slots are all full has none left to say so.
    std::vector<uint8_t> filled(vertexCount, 0);

    // Bones are taken in index order, so when a vertex has more influences than slots the
    // lower-numbered bones keep theirs, except with a single slot, where the last one wins.
    for (uint32_t b = 0; b < m_influenceBones.size(); ++b)
      for (const InfluenceList& list : m_influenceBones[b].lists) {
        if (list.chunk != c || list.entries.size() > vertexCount) continue;
        // A bone already in this chunk's palette needs no new slot, so its list is applied even
        // when the palette is full.
        bool known = false;
        for (uint32_t slot = 0; slot < chunk->GetNumInfluenceMatrices() && !known; ++slot)
          known = chunk->GetInfluenceBone(slot) == b;
        // An index byte holds 3 x the palette slot, and the display's
        // palette holds paletteLimit matrices.
        if (!known && chunk->GetNumInfluenceMatrices() >= std::min<uint32_t>(m_paletteLimit, 85)) {
          MeshLog().OutputString("%s: bone %u would pass the %u-matrix palette of chunk %u; its influences are left out",
                                 m_name.c_str(), b, m_paletteLimit, c);
          continue;
        }
        // Called for bones already in the palette as well; the answer is used as their slot. Slot
        // 5 is written as 15, and slot 84, the last one a limit of 85 allows, as 252, which still
        // fits a byte.
        const uint8_t paletteByte = static_cast<uint8_t>(3 * chunk->AddInfluenceMatrix(b));
        for (const InfluenceEntry& entry : list.entries) {
          if (entry.vertex >= vertexCount) continue;
          uint8_t* index = indices.pointer + size_t{entry.vertex} * indices.stride;
          uint8_t* weight = weights.pointer + size_t{entry.vertex} * weights.stride;
          uint8_t& used = filled[entry.vertex];
          // One weight: every influence takes the only slot, the last stays.
          if (slots == 1) used = 0;
          if (used >= slots) continue;
          const uint32_t slot = used++;
          // The first influence wipes the defaults of the whole vertex, so slots that are never
          // filled stay at weight 0.
          if (slot == 0) {
            std::memset(index, 0, 4);
            std::memset(weight, 0, weightItem == kVertexItemPackedWeights ? 4 : 4 * size_t{slots});
          }
          index[slot] = paletteByte;
          // The marker sits behind the last filled slot until the next influence overwrites it.
          // Three influences in four slots end as three palette bytes and the marker.
          if (slot + 1 < slots) index[slot + 1] = kFreeSlotMarker;
          if (weightItem == kVertexItemPackedWeights) {
            uint32_t packed;
            std::memcpy(&packed, weight, 4);
            // Slot 0 is the top byte (shift 24) and slot 3 the lowest (shift 0). A weight of 0.5
            // becomes 127.5, rounded to 128, and in slot 1 gives 0x00800000. Weights are clamped
            // to 0..1 but not scaled to add up to 1.
            const uint32_t shift = 24 - 8 * slot;
            const uint32_t byte = static_cast<uint32_t>(std::lround(std::clamp(entry.weight, 0.0f, 1.0f) * 255.0f));
            packed = (packed & ~(0xFFu << shift)) | byte << shift;
            std::memcpy(weight, &packed, 4);
          } else {
            // Float weights are stored exactly as the file gives them, without the clamp.
            std::memcpy(weight + 4 * size_t{slot}, &entry.weight, 4);
          }
        }
      }
  }
}

// ---- materials ----

void KorvexIndexedMeshDefinition::SetMaterial(uint32_t chunk, Material* material) {
  // Like StoreChunk, takes over the caller's reference, releases the old entry and fills skipped
  // slots with null.
  if (chunk >= m_materials.size()) m_materials.resize(chunk + 1, nullptr);
  if (m_materials[chunk]) m_materials[chunk]->ReleaseReference();
  m_materials[chunk] = material;
}

void KorvexIndexedMeshDefinition::MakeMaterial(int& result, MaterialManager* manager, MeshMaterialOwner* owner,
                                               uint32_t chunk, const MeshMaterialRecord& record) {
  result = Ok;
  Material* material = nullptr;
  PString base, decoration;
  if (manager) {
    // Recorded before the attempt, so the name is listed even when the material cannot be made.
    if (owner) owner->AddRequestedMaterialName(record.name);
    int code = MaterialManager::kOk;
    material = manager->FindOrCreateMaterial(record.name, code);
    if (!material) {
      // A substitute is tried only if the owner allows it: the base name, without its decoration.
      // If that fails too, nothing is stored for the chunk.
      if (!owner || !owner->AllowsSubstituteMaterials())
        return Fail(result, code == MaterialManager::kUnknownType ? MaterialTypeUnknown : MaterialNotMade,
                    "material \"%s\" could not be made (%d)", record.name.c_str(), code);
      MaterialManager::SplitDecoratedMaterialName(record.name, base, decoration);
      material = manager->FindOrCreateMaterial(base, code);
      if (!material)
        return Fail(result, MaterialNotMade, "neither material \"%s\" nor a substitute could be made (%d)",
                    record.name.c_str(), code);
      // The substitute carries only the base name. The full one is kept as the request name, which
      // CreateMaterial's search for taken names also compares.
      material->SetRequestName(record.name);
    }
    if (owner) material->SetParameter(owner->GetMaterialParameter());
  } else {
    // Without a manager a NullMaterial stands in, holding the record's settings under the base
    // name with the decoration as its creation type.
    MaterialManager::SplitDecoratedMaterialName(record.name, base, decoration);
    material = new NullMaterial(base);
    material->SetCreationType(decoration);
  }

  material->SetDisplayMaterialProperties(record.display);
  // Only the kFlagMesh bit follows the record; the material's other flags are preserved.
  material->SetFlags((material->GetFlags() & ~uint32_t{Material::kFlagMesh}) | (record.flag ? uint32_t{Material::kFlagMesh} : 0u));
  material->SetOpacity(record.opacity);
  for (const auto& [key, value] : record.properties) material->SetProperty(key, value);
  SetMaterial(chunk, material);
  if (!record.textures.empty()) {
    // The queue needs a reference of its own, because SetMaterial or DropLastChunk may give up the
    // slot's before ApplyTextureRequests runs.
    material->AddReference();
    m_textureRequests.push_back({material, record.textures});
  }
}

void KorvexIndexedMeshDefinition::CreateMaterial(int& result, MaterialManager* manager, MeshMaterialOwner* owner,
                                                 const GeometryConfigData& description, uint32_t chunk) {
  // Gathers from a description the same record that ReadMaterial fills from a file, so both ways
  // end in MakeMaterial.
  MeshMaterialRecord record;
  const uint32_t textures = description.GetChunkTextureCount(chunk);
  for (uint32_t i = 0; i < textures; ++i) {
    const GeometryConfigData::Texture* texture = description.GetChunkTexture(chunk, i);
    if (texture) record.textures.push_back({texture->stage, texture->file, texture->amount});
  }
  const String& ownName = description.GetChunkMaterialName(chunk);
  record.name = PString(ownName.c_str());
  const uint32_t properties = description.GetChunkPropertyCount(chunk);
  for (uint32_t i = 0; i < properties; ++i) {
    String key, value;
    if (description.GetChunkProperty(chunk, i, key, value))
      record.properties.emplace_back(PString(key.c_str()), PString(value.c_str()));
  }
  record.flag = description.GetChunkMaterialFlag(chunk);
  record.opacity = description.GetChunkOpacity(chunk);
  record.display = description.GetChunkDisplayMaterial(chunk);

  if (record.name.IsEmpty() || record.name.ToLower().Find(Material::DecoratedTypeToken) < 0) {
    const char* path = m_name.c_str();
    // Strips directory and extension: "data/arm.mesh" gives "arm". Without a dot the name stays
    // whole.
    String meshName(path + NameStart(path));
    const int dot = meshName.ReverseFind('.');
    if (dot >= 0) meshName.Truncate(static_cast<size_t>(dot));
    Rand& random = m_random ? *m_random : ProcessRandom();
    // Two materials of one mesh with the same own name must not draw the
    // same number: the name would then make them one material.
    for (;;) {
      String unique;
      unique.Format("KorvexIndexedMeshDefinition::CreateMaterial> *%s*%x*%s*", meshName.c_str(), random.Next32(),
                    ownName.c_str());
      PString name(unique.c_str());
      // The comparisons below use the name as this call leaves it, so it has to run before them.
      Material::VerifyDecoratedName(name, textures);
      bool taken = false;
      for (const Material* made : m_materials)
        if (made && (made->GetRequestName() == name || made->GetName() == name)) taken = true;
      // Covers names already given out whether or not a material with them is in m_materials.
      for (const PString& requested : m_generatedNames)
        if (requested == name) taken = true;
      if (taken) continue;
      m_generatedNames.push_back(name);
      record.name = name;
      break;
    }
  }
  // The description's power is scaled up here, 0.5 becoming 64. Records read from a file do not
  // pass through this step.
  record.display.power *= 128.0f;
  MakeMaterial(result, manager, owner, chunk, record);
}

// Replaces the directory of path with the mesh's own: with the mesh at "data/arm.mesh",
// "x/skin.tga" becomes "data/skin.tga". A second pass gives the same result, which matters because
// ApplyTextureRequests resolves paths that ReadMaterial has already resolved.
String KorvexIndexedMeshDefinition::ResolveTexturePath(const char* path) const {
  const char* mesh = m_name.c_str();
  String resolved(mesh, NameStart(mesh));
  resolved.Append(path + NameStart(path));
  return resolved;
}

void KorvexIndexedMeshDefinition::ApplyTextureRequests() {
  // Hands each queued texture to its material. A material with a texture that was not set goes
  // onto the pending list, once however many failed, unless the file was merely not found and its
  // textures are flagged optional.
  for (TextureRequests& set : m_textureRequests) {
    Material* material = set.material;
    for (const MeshTextureRequest& request : set.requests) {
      const PString path(ResolveTexturePath(request.file.c_str()).c_str());
      const int answer = material->SetTexture(request.stage, path, request.amount);
      const bool optional = answer == Material::kTextureNotFound && (material->GetFlags() & Material::kFlagTexturesOptional);
      if (answer == Material::kTextureSet || optional) continue;
      if (std::find(m_pendingTextureMaterials.begin(), m_pendingTextureMaterials.end(), material) ==
          m_pendingTextureMaterials.end()) {
        material->AddReference();
        m_pendingTextureMaterials.push_back(material);
      }
    }
    // The queue's reference goes only after the pending list has taken its own, so a pending
    // material stays alive throughout.
    material->ReleaseReference();
  }
  // Without this the destructor would release the same references again.
  m_textureRequests.clear();
}

// ---- opening ----

void KorvexIndexedMeshDefinition::OpenMeshFile(int& result, const Resource& resource) {
  result = Ok;
  m_error.Clear();
  // The resource's own system comes first, then the global one; with neither, the resource name
  // itself is the path.
  const ResourceSystem* system = resource.GetSystem() ? resource.GetSystem() : ResourceSystem::Instance();
  const FilePath path = system ? system->GetResourcePath(resource.GetName()) : FilePath(resource.GetName().c_str());
  // Set before the file is opened, so that a failure is logged under this name. Texture paths are
  // later resolved against it as well.
  m_name = PString(path.c_str());
  m_file.Close();
  File file;
  if (!file.Open(path, File::kRead) || !m_file.Open(file) || m_file.IsEmpty())
    return Fail(result, NoData, "the mesh file cannot be read");
}

// ---- shared arrays ----

namespace {

// Rebuilds the shared array only when it differs from own, so repeated calls hand out the same
// array while nothing changes. Entries own does not have count as null: one material for three
// chunks gives that material, null, null.
template <typename T>
void Refresh(SharedReferenceArray<T>& shared, const std::vector<T*>& own, size_t count) {
  bool same = !shared.IsNull() && shared.Count() == count;
  for (size_t i = 0; same && i < count; ++i) same = shared[i] == (i < own.size() ? own[i] : nullptr);
  if (same) return;
  shared.Reset(count);
  for (size_t i = 0; i < count; ++i) shared.Append(i < own.size() ? own[i] : nullptr);
}

}  // namespace

const SharedReferenceArray<GeometryChunk>& KorvexIndexedMeshDefinition::GetChunkArray() const {
  Refresh(m_sharedChunks, m_chunks, m_chunks.size());
  return m_sharedChunks;
}

// Sized by the chunk count, not the material count, so both shared arrays can be walked with one
// chunk index.
const SharedReferenceArray<Material>& KorvexIndexedMeshDefinition::GetMaterialArray() const {
  Refresh(m_sharedMaterials, m_materials, m_chunks.size());
  return m_sharedMaterials;
}

// ---- finishing steps ----

void KorvexIndexedMeshDefinition::FinishLoad() {
  // The first two steps work from the influence bones, the other three from the chunks' vertices.
  BuildBoneTree();
  ApplyInfluences();
  ComputeBounds();
  ComputeTexelRatio();
  ComputeOrientedBox();
}

// Links the flat influence bones into a tree. With no influence bones, or none that can be the
// root, m_rootBone is left alone, so a skeleton read from a SKEL block survives.
void KorvexIndexedMeshDefinition::BuildBoneTree() {
  const size_t count = m_influenceBones.size();
  if (!count) return;
  std::vector<ParticleBone*> bones(count);
  size_t root = count;
  for (size_t b = 0; b < count; ++b) {
    const InfluenceDefinition& bone = m_influenceBones[b];
    bones[b] = NewBone(PString(bone.name.c_str()), bone.position, Quaternion::FromMatrix(bone.rotation));
    // The first bone without a parent name becomes the root; any others without one are put under
    // it later.
    if (root == count && bone.parentName.IsEmpty()) root = b;
  }
  if (root == count) {
    // Nothing is linked yet, so each bone has to be deleted on its own.
    for (ParticleBone* bone : bones) delete bone;
    return;
  }
  std::unordered_map<std::string, size_t> firstOfName;
  // emplace does not overwrite, so when two bones share a name, children go to the first.
  for (size_t b = 0; b < count; ++b) firstOfName.emplace(m_influenceBones[b].name.c_str(), b);
  const String& rootName = m_influenceBones[root].name;
  for (size_t b = 0; b < count; ++b) {
    if (b == root) continue;
    // A reference on purpose: when a bone is moved under the root its stored parent name changes
    // too, so GetBoneParentName agrees with the tree.
    String& parentName = m_influenceBones[b].parentName;
    const auto found = parentName.IsEmpty() ? firstOfName.end() : firstOfName.find(parentName.c_str());
    // Take a root R and bones A and B that name each other as parent. A goes under B, which has no
    // parent yet. For B the walk up from A then meets B itself, so B goes under R, giving R, B, A.
    Particle* parent = found == firstOfName.end() ? nullptr : bones[found->second];
    // A bone under itself or under one of its own descendants would leave
    // the tree as a loop nothing reaches.
    for (const Particle* above = parent; above && parent; above = above->GetParent())
      if (above == bones[b]) {
        MeshLog().OutputString("%s: bone %s would be its own ancestor; it goes under %s", m_name.c_str(),
                               m_influenceBones[b].name.c_str(), rootName.c_str());
        parent = nullptr;
      }
    if (!parent) {
      parent = bones[root];
      parentName = rootName;
    }
    parent->AddChild(bones[b]);
  }
  // The old tree is deleted only now that the new one is complete.
  delete m_rootBone;
  m_rootBone = bones[root];
}

void KorvexIndexedMeshDefinition::ComputeBounds() {
  // Starts inside out, so the first finite position sets both bounds. If there is none, any stays
  // false and the box falls back to two default vectors.
  Vector3 lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  bool any = false;
  m_nonFinitePositions = false;
  for (const GeometryChunk* chunk : m_chunks) {
    const GeometryChunk::ItemStream positions = chunk ? chunk->GetItemStream(kVertexItemPosition) : GeometryChunk::ItemStream();
    if (!positions.pointer) continue;
    for (uint32_t v = 0; v < chunk->GetNumVertices(); ++v) {
      float p[3];
      std::memcpy(p, positions.pointer + size_t{v} * positions.stride, sizeof p);
      // A NaN compares false with every bound and an infinity takes one
      // over, either way leaving a box that holds nothing real.
      if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
        m_nonFinitePositions = true;
        continue;
      }
      for (int k = 0; k < 3; ++k) {
        if (p[k] < lo[k]) lo[k] = p[k];
        // Not an else: a single vertex may have to move both bounds off their starting values.
        if (p[k] > hi[k]) hi[k] = p[k];
      }
      any = true;
    }
  }
  m_boxMin = any ? lo : Vector3();
  m_boxMax = any ? hi : Vector3();
}

void KorvexIndexedMeshDefinition::ComputeTexelRatio() {
  // Per triangle, model-space edge length over texture-space edge length
  // for the two edges from its first corner, weighted by the product of
  // the model lengths; the mean is capped by the largest single ratio.
  double weightedSum = 0.0, weightSum = 0.0, largest = 0.0;
  for (const GeometryChunk* chunk : m_chunks) {
    if (!chunk) continue;
    const GeometryChunk::ItemStream positions = chunk->GetItemStream(kVertexItemPosition);
    const GeometryChunk::ItemStream uvs = chunk->GetItemStream(kVertexItemTexCoord0);
    const uint16_t* indices = chunk->GetIndexArray();
    if (!positions.pointer || !uvs.pointer || !indices) continue;
    const uint32_t vertices = chunk->GetNumVertices();
    // Takes the indices three at a time as separate triangles; one or two left at the end are
    // ignored.
    for (uint32_t i = 0; i + 2 < chunk->GetNumIndices(); i += 3) {
      if (indices[i] >= vertices || indices[i + 1] >= vertices || indices[i + 2] >= vertices) continue;
      float p[3][3], t[3][2];
      for (int k = 0; k < 3; ++k) {
        std::memcpy(p[k], positions.pointer + size_t{indices[i + k]} * positions.stride, sizeof p[k]);
        std::memcpy(t[k], uvs.pointer + size_t{indices[i + k]} * uvs.stride, sizeof t[k]);
      }
      const double e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
      const double e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
      const double u1[2] = {t[1][0] - t[0][0], t[1][1] - t[0][1]};
      const double u2[2] = {t[2][0] - t[0][0], t[2][1] - t[0][1]};
      // Texture edges that span no area (all corners on one line or point)
      // say nothing about density.
      if (!(std::fabs(u1[0] * u2[1] - u1[1] * u2[0]) > 1e-5)) continue;
      const double a = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
      const double b = std::sqrt(e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2]);
      const double c = std::sqrt(u1[0] * u1[0] + u1[1] * u1[1]);
      const double d = std::sqrt(u2[0] * u2[0] + u2[1] * u2[1]);
      // Model edges of length 2 over texture edges of length 1 give r1 = r2 = 2 and w = 2. That
      // adds 8 to weightedSum and 4 to weightSum, a mean of 2.
      const double r1 = a / c, r2 = b / d, w = 0.5 * a * b;
      // The area test has already ruled out texture edges of zero length; this catches positions
      // that are not finite.
      if (!std::isfinite(r1) || !std::isfinite(r2) || !std::isfinite(w)) continue;
      weightedSum += w * (r1 + r2);
      weightSum += 2.0 * w;
      largest = std::max({largest, r1, r2});
    }
  }
  const double mean = weightSum > 0.0 ? weightedSum / weightSum : 0.0;
  // The answer is eight times the mean but at most the largest ratio: a mean of 2 gives 16 if the
  // largest is 30, and 10 if it is 10. Without a usable triangle it is 0.
  m_texelRatio = static_cast<float>(std::min(largest, 8.0 * mean));
}

void KorvexIndexedMeshDefinition::ComputeOrientedBox() {
  // Fits a box to each chunk, then one box to all their corners, so the final fit sees eight
  // points a chunk instead of every vertex. A box is convex, so one that holds the eight corners
  // of another holds all of it.
  std::vector<Vector3> corners;
  for (const GeometryChunk* chunk : m_chunks) {
    const GeometryChunk::ItemStream positions = chunk ? chunk->GetItemStream(kVertexItemPosition) : GeometryChunk::ItemStream();
    if (!positions.pointer || !chunk->GetNumVertices()) continue;
    OrientedBox box;
    box.Fit(positions.pointer, positions.stride, chunk->GetNumVertices());
    Vector3 eight[8];
    box.GetCorners(eight);
    corners.insert(corners.end(), eight, eight + 8);
  }
  m_orientedBox.Fit(corners.data(), static_cast<uint32_t>(corners.size()));
}

// ---- accessors ----

namespace {

// Copies count records of bytes each from an item into a strided destination.
bool CopyItem(const GeometryChunk* chunk, uint32_t item, size_t bytes, void* dest, uint32_t stride) {
  // False means dest was not written to. The caller must provide room for stride bytes a vertex;
  // with a stride larger than the record the gaps are left as they were.
  const GeometryChunk::ItemStream s = chunk ? chunk->GetItemStream(item) : GeometryChunk::ItemStream();
  if (!s.pointer || !dest) return false;
  for (uint32_t v = 0; v < chunk->GetNumVertices(); ++v)
    std::memcpy(static_cast<uint8_t*>(dest) + size_t{v} * stride, s.pointer + size_t{v} * s.stride, bytes);
  return true;
}

}  // namespace

uint32_t KorvexIndexedMeshDefinition::GetChunkVertexCount(uint32_t i) const {
  return GetChunk(i) ? GetChunk(i)->GetNumVertices() : 0;
}

uint32_t KorvexIndexedMeshDefinition::GetChunkIndexCount(uint32_t i) const {
  return GetChunk(i) ? GetChunk(i)->GetNumIndices() : 0;
}

uint32_t KorvexIndexedMeshDefinition::GetChunkFaceNormalCount(uint32_t i) const {
  return GetChunk(i) ? GetChunk(i)->GetNumFaceNormals() : 0;
}

// Counts the items present, not the highest one: with items for sets 0 and 2 the answer is 2.
// CopyChunkTexCoords numbers the sets the same way.
uint32_t KorvexIndexedMeshDefinition::GetChunkTextureSetCount(uint32_t i) const {
  const GeometryChunk* chunk = GetChunk(i);
  uint32_t sets = 0;
  for (uint32_t item = kVertexItemTexCoord0; chunk && item <= kVertexItemTexCoord7; ++item)
    if (chunk->GetItemStream(item).pointer) ++sets;
  return sets;
}

// Tallies how often the bones' lists name each vertex. If one bone names vertices 1 and 2 and
// another names 2, the answer is 2.
uint32_t KorvexIndexedMeshDefinition::GetChunkMaxVertexInfluences(uint32_t i) const {
  const uint32_t vertices = GetChunkVertexCount(i);
  std::vector<uint32_t> perVertex;
  uint32_t most = 0;
  for (const InfluenceDefinition& bone : m_influenceBones)
    for (const InfluenceList& list : bone.lists) {
      if (list.chunk != i) continue;
      // Only the first matching list changes the size; for later ones the tallies stay as they
      // are.
      perVertex.resize(vertices, 0);
      for (const InfluenceEntry& entry : list.entries)
        if (entry.vertex < vertices) most = std::max(most, ++perVertex[entry.vertex]);
    }
  return most;
}

uint32_t KorvexIndexedMeshDefinition::CountMaxInfluencesPerVertex() const {
  uint32_t most = 0;
  for (uint32_t i = 0; i < GetChunkCount(); ++i) most = std::max(most, GetChunkMaxVertexInfluences(i));
  return most;
}

// Counts from the influence lists themselves, independent of the maximum INFO may store.
uint32_t KorvexIndexedMeshDefinition::CountMaxBonesPerChunk() const {
  std::vector<uint32_t> bones(GetChunkCount(), 0);
  for (const InfluenceDefinition& bone : m_influenceBones) {
    // One set of marks for each bone, so a bone with two lists for the same chunk counts there
    // once.
    std::vector<bool> counted(bones.size(), false);
    for (const InfluenceList& list : bone.lists) {
      if (list.chunk >= bones.size() || list.entries.empty() || counted[list.chunk]) continue;
      counted[list.chunk] = true;
      ++bones[list.chunk];
    }
  }
  // max_element on an empty range gives the end, which must not be dereferenced.
  return bones.empty() ? 0 : *std::max_element(bones.begin(), bones.end());
}

bool KorvexIndexedMeshDefinition::CopyChunkPositions(uint32_t i, void* dest, uint32_t stride) const {
  return CopyItem(GetChunk(i), kVertexItemPosition, 12, dest, stride);
}

bool KorvexIndexedMeshDefinition::CopyChunkTexCoords(uint32_t i, uint32_t set, void* dest, uint32_t stride) const {
  const GeometryChunk* chunk = GetChunk(i);
  for (uint32_t item = kVertexItemTexCoord0; chunk && item <= kVertexItemTexCoord7; ++item) {
    if (!chunk->GetItemStream(item).pointer) continue;
    // Counts down only over sets that exist: with items for sets 0 and 2, asking for set 1 copies
    // item 2.
    if (set-- == 0) return CopyItem(chunk, item, 8, dest, stride);
  }
  return false;
}

// dest needs room for GetChunkIndexCount(i) values.
bool KorvexIndexedMeshDefinition::CopyChunkIndices(uint32_t i, uint16_t* dest) const {
  const GeometryChunk* chunk = GetChunk(i);
  if (!chunk || !dest || !chunk->GetIndexArray()) return false;
  std::copy_n(chunk->GetIndexArray(), chunk->GetNumIndices(), dest);
  return true;
}

bool KorvexIndexedMeshDefinition::CopyChunkNormals(uint32_t i, void* dest, uint32_t stride) const {
  return CopyItem(GetChunk(i), kVertexItemNormal, 12, dest, stride);
}

// A chunk without the colour item fills dest with defaultColour, so true means dest is filled
// either way. False is left for a missing chunk or a null dest.
bool KorvexIndexedMeshDefinition::CopyChunkColours(uint32_t i, void* dest, uint32_t stride, uint32_t defaultColour,
                                                   bool diffuse) const {
  const GeometryChunk* chunk = GetChunk(i);
  if (!chunk || !dest) return false;
  if (CopyItem(chunk, diffuse ? kVertexItemDiffuse : kVertexItemSpecular, 4, dest, stride)) return true;
  for (uint32_t v = 0; v < chunk->GetNumVertices(); ++v)
    std::memcpy(static_cast<uint8_t*>(dest) + size_t{v} * stride, &defaultColour, 4);
  return true;
}

// dest needs three floats for each face normal the chunk holds.
bool KorvexIndexedMeshDefinition::CopyChunkFaceNormals(uint32_t i, float* dest) const {
  const GeometryChunk* chunk = GetChunk(i);
  if (!chunk || !dest || !chunk->GetFaceNormalArray()) return false;
  std::copy_n(chunk->GetFaceNormalArray(), size_t{chunk->GetNumFaceNormals()} * 3, dest);
  return true;
}

PString KorvexIndexedMeshDefinition::GetMaterialName(uint32_t i) const {
  return GetMaterial(i) ? GetMaterial(i)->GetName() : PString();
}

PString KorvexIndexedMeshDefinition::GetMaterialTextureName(uint32_t i) const {
  const Material* material = GetMaterial(i);
  const Material::TextureRequest* texture = material ? material->GetTexture(0) : nullptr;
  return texture ? texture->path : PString();
}

bool KorvexIndexedMeshDefinition::GetMaterialFlag(uint32_t i) const {
  return GetMaterial(i) && (GetMaterial(i)->GetFlags() & Material::kFlagMesh);
}

// A missing material counts as fully opaque.
float KorvexIndexedMeshDefinition::GetMaterialOpacity(uint32_t i) const {
  return GetMaterial(i) ? GetMaterial(i)->GetOpacity() : 1.0f;
}

// The pointer reaches into the material, so it must not be used after that material is released.
const DisplayMaterial* KorvexIndexedMeshDefinition::GetDisplayMaterial(uint32_t i) const {
  return GetMaterial(i) ? &GetMaterial(i)->GetDisplayMaterial() : nullptr;
}

uint32_t KorvexIndexedMeshDefinition::GetMaterialPropertyCount(uint32_t i) const {
  return GetMaterial(i) ? GetMaterial(i)->GetNumProperties() : 0;
}

// value selects the property's value, otherwise its key. Empty text is treated like a missing
// property: false, with out untouched.
bool KorvexIndexedMeshDefinition::GetMaterialProperty(uint32_t i, uint32_t j, bool value, String& out) const {
  const Material* material = GetMaterial(i);
  if (!material || j >= material->GetNumProperties()) return false;
  const PString& text = value ? material->GetPropertyValue(j) : material->GetPropertyKey(j);
  if (text.IsEmpty()) return false;
  out = text.c_str();
  return true;
}

// This and the bone accessors below answer from the influence bones, not the skeleton tree, so a
// mesh with only a SKEL block has none.
PString KorvexIndexedMeshDefinition::GetBoneName(uint32_t b) const {
  return b < m_influenceBones.size() ? PString(m_influenceBones[b].name.c_str()) : PString();
}

// Once BuildBoneTree has run, bones it put under the root for want of a usable parent report the
// root's name; the root itself reports an empty one.
PString KorvexIndexedMeshDefinition::GetBoneParentName(uint32_t b) const {
  return b < m_influenceBones.size() ? PString(m_influenceBones[b].parentName.c_str()) : PString();
}

Vector3 KorvexIndexedMeshDefinition::GetBonePosition(uint32_t b) const {
  return b < m_influenceBones.size() ? m_influenceBones[b].position : Vector3();
}

Quaternion KorvexIndexedMeshDefinition::GetBoneRotation(uint32_t b) const {
  return b < m_influenceBones.size() ? Quaternion::FromMatrix(m_influenceBones[b].rotation) : Quaternion();
}

uint32_t KorvexIndexedMeshDefinition::GetBoneListCount(uint32_t b) const {
  return b < m_influenceBones.size() ? static_cast<uint32_t>(m_influenceBones[b].lists.size()) : 0;
}

// 0 is both a valid chunk index and the answer for a missing list, so check l against
// GetBoneListCount first.
uint32_t KorvexIndexedMeshDefinition::GetBoneListChunk(uint32_t b, uint32_t l) const {
  return l < GetBoneListCount(b) ? m_influenceBones[b].lists[l].chunk : 0;
}

uint32_t KorvexIndexedMeshDefinition::GetBoneListInfluenceCount(uint32_t b, uint32_t l) const {
  return l < GetBoneListCount(b) ? static_cast<uint32_t>(m_influenceBones[b].lists[l].entries.size()) : 0;
}

// dest needs room for GetBoneListInfluenceCount(b, l) entries. b needs no test of its own, because
// a missing bone has 0 lists.
bool KorvexIndexedMeshDefinition::CopyBoneListInfluences(uint32_t b, uint32_t l, InfluenceEntry* dest) const {
  if (l >= GetBoneListCount(b) || !dest) return false;
  std::copy(m_influenceBones[b].lists[l].entries.begin(), m_influenceBones[b].lists[l].entries.end(), dest);
  return true;
}

PString KorvexIndexedMeshDefinition::GetAttachmentName(uint32_t i) const {
  return i < m_attachments.size() ? m_attachments[i].name : PString();
}

Quaternion KorvexIndexedMeshDefinition::GetAttachmentRotation(uint32_t i) const {
  return i < m_attachments.size() ? Quaternion::FromMatrix(m_attachments[i].rotation) : Quaternion();
}

Vector3 KorvexIndexedMeshDefinition::GetAttachmentPosition(uint32_t i) const {
  return i < m_attachments.size() ? m_attachments[i].position : Vector3();
}

void KorvexIndexedMeshDefinition::CreateAttachmentPoints(ParticleStructure& instance) const {
  for (const Attachment& point : m_attachments) {
    // Only points whose names start with "a" or "A" are created on the instance; the others stay
    // reachable through the accessors. An empty name matches neither letter.
    const char first = point.name.c_str()[0];
    if (first == 'a' || first == 'A')
      instance.AddAttachmentPoint(point.name, point.position, Quaternion::FromMatrix(point.rotation));
  }
}

// first is a position in the index array, not a triangle number: in a plain list triangle 4 starts
// at 12. The sum is taken in 64 bits, so a first near the 32-bit maximum cannot wrap. On failure
// some corners may already be written.
bool KorvexIndexedMeshDefinition::GetTriangle(uint32_t i, uint32_t first, Vector3 corners[3]) const {
  const GeometryChunk* chunk = GetChunk(i);
  if (!chunk || uint64_t{first} + 3 > chunk->GetNumIndices()) return false;
  const GeometryChunk::ItemStream positions = chunk->GetItemStream(kVertexItemPosition);
  const uint16_t* indices = chunk->GetIndexArray();
  if (!positions.pointer || !indices) return false;
  for (uint32_t k = 0; k < 3; ++k) {
    const uint16_t index = indices[first + k];
    if (index >= chunk->GetNumVertices()) return false;
    float p[3];
    std::memcpy(p, positions.pointer + size_t{index} * positions.stride, sizeof p);
    corners[k] = Vector3::FromArray(p);
  }
  return true;
}

int KorvexIndexedMeshDefinition::ActivateMaterials(Display* display) {
  // Stops at the first material that is not ready, so the ones after it are not activated in that
  // call. Empty slots do not count as a failure.
  for (Material* material : m_materials)
    if (material && !material->ActivateForDisplay(display)) return MaterialsNotReady;
  return Ok;
}

uint64_t KorvexIndexedMeshDefinition::EstimateSize() const {
  // Flat figures for each object: 10 attachments and 20 influence bones give 252 + 520 + 6000 =
  // 6772 bytes before any chunk. Chunks add their vertex data and 2 bytes an index, and the file's
  // bytes are added last.
  uint64_t size = 252 + 52 * uint64_t{m_attachments.size()} + 300 * uint64_t{m_influenceBones.size()};
  for (const GeometryChunk* chunk : m_chunks)
    if (chunk) size += uint64_t{chunk->GetNumVertices()} * chunk->GetVertexSize() + 2 * uint64_t{chunk->GetNumIndices()};
  return size + m_file.Size();
}

}  // namespace Zun
