#pragma once
// Writes indexed mesh files for tests from a small description, byte by
// byte and independently of the program's own writers, so fixtures are
// generated, readable and reviewable. Every count can be overridden to make
// a file lie about its contents. Also the resource side that making a
// mesh's materials asks for.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mesh/KorvexIndexedMeshDefinition.h"
#include "platform/zun/rendersystem/GeometryChunk.h"

namespace meshtest {

// Records the material names asked for; substitutes as set.
class TestOwner : public Zun::MeshMaterialOwner {
 public:
  void AddRequestedMaterialName(const Zun::PString& name) override { requested.push_back(name.c_str()); }
  bool AllowsSubstituteMaterials() const override { return substitutes; }
  float GetMaterialParameter() const override { return 0.25f; }
  std::vector<std::string> requested;
  bool substitutes = false;
};

constexpr uint32_t kDefaultColour = 0xFF808080u;

// A definition loaded from bytes: a mesh file (Load) or a text description
// (LoadText), named as a file in the folder "meshes".
struct LoadedMesh {
  enum Form { kBinary, kText };
  std::unique_ptr<Zun::KorvexIndexedMeshDefinition> def;
  int result = -1;
  TestOwner owner;
  LoadedMesh(const std::string& bytes, Form form, Zun::MaterialManager* manager = nullptr,
             Zun::Display* display = nullptr, const Zun::MeshConfig& config = Zun::MeshConfig()) {
    def = std::make_unique<Zun::KorvexIndexedMeshDefinition>(config);
    def->SetName(Zun::PString(form == kBinary ? "meshes/body.im" : "meshes/body.imtxt"));
    def->GetFile().Assign(bytes.data(), bytes.size());
    if (form == kBinary)
      def->Load(result, display, manager, &owner, kDefaultColour);
    else
      def->LoadText(result, display, manager, &owner, kDefaultColour);
  }
};

// Component k of vertex item `item` of a vertex, as a T.
template <typename T>
T Item(const Zun::GeometryChunk* chunk, uint32_t item, uint32_t vertex, uint32_t k = 0) {
  const Zun::GeometryChunk::ItemStream s = chunk->GetItemStream(item);
  EXPECT_NE(s.pointer, nullptr) << "item " << item;
  T value{};
  if (s.pointer) std::memcpy(&value, s.pointer + size_t{vertex} * s.stride + sizeof(T) * k, sizeof(T));
  return value;
}

class Bytes {
 public:
  std::vector<uint8_t> data;

  Bytes& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) data.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  Bytes& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
  Bytes& U16(uint16_t v) {
    data.push_back(uint8_t(v));
    data.push_back(uint8_t(v >> 8));
    return *this;
  }
  Bytes& F32(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return U32(bits);
  }
  Bytes& Floats(std::initializer_list<float> fs) {
    for (float f : fs) F32(f);
    return *this;
  }
  // Byte by byte: GCC 12 under -fsanitize=thread misreads a four-byte range
  // insert as an overflow (-Wstringop-overflow) and the build treats it as an error.
  Bytes& Tag(const char* tag) {
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(tag[i]));
    return *this;
  }
  // u32 n = (length + 4) & ~3, the text, NUL padding.
  Bytes& Str(const std::string& s) {
    const uint32_t n = (static_cast<uint32_t>(s.size()) + 4) & ~3u;
    U32(n);
    data.insert(data.end(), s.begin(), s.end());
    data.insert(data.end(), n - s.size(), 0);
    return *this;
  }
  Bytes& Append(const Bytes& other) {
    data.insert(data.end(), other.data.begin(), other.data.end());
    return *this;
  }
  // tag, u32 size of payload, payload; size may be forced.
  Bytes& Chunk(const char* tag, const Bytes& payload, std::optional<int32_t> size = std::nullopt) {
    Tag(tag);
    I32(size ? *size : static_cast<int32_t>(payload.data.size()));
    return Append(payload);
  }
  std::string String() const { return std::string(data.begin(), data.end()); }
};

struct TextureDesc {
  uint32_t stage = 0;
  std::string file;
  float amount = 1.0f;
};

struct MaterialDesc {
  uint32_t version = 103;
  std::string name = "plank.m.onetex";
  std::vector<std::pair<std::string, std::string>> properties;
  uint32_t flag = 1;
  float opacity = 1.0f;
  float colours[12] = {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0};
  float power = 20.0f;
  std::vector<TextureDesc> textures;
};

struct GeometryDesc {
  int32_t version = 201;
  uint32_t flags = 4;  // triangle list
  uint32_t extraFlags = 0;
  float hint = 0.0f;
  uint32_t textureSets = 1;
  std::vector<float> positions;  // 3 a vertex
  std::vector<float> uvs;        // 2 x textureSets a vertex; zeros when short
  std::vector<uint16_t> indices;
  uint32_t faces = 0;
  std::vector<float> normals;      // 3 a vertex; zeros when short
  std::vector<uint32_t> colours;   // versions 104-199; default colour when short
  std::vector<float> faceNormals;  // 3 a face normal
  std::vector<float> tangents;     // 3 a vertex, version 201 with extraFlags bit 0
  uint32_t weightsPerVertex = 0;
  std::string materialName;
  bool levelForm = false;  // as a LOD file holds it: one texture set, name from 103, no colours
  uint32_t padding = 0;    // unread bytes at the end of the chunk
  std::optional<uint32_t> vertexCount, faceCount, indexCount, faceNormalCount;
  std::optional<int32_t> size;

  uint32_t Vertices() const { return static_cast<uint32_t>(positions.size() / 3); }
  static GeometryDesc Triangle() {
    GeometryDesc g;
    g.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    g.uvs = {0, 0, 1, 0, 0, 1};
    g.indices = {0, 1, 2};
    g.faces = 1;
    return g;
  }
};

struct ChunkDesc {
  MaterialDesc material;
  GeometryDesc geometry = GeometryDesc::Triangle();
  std::vector<uint32_t> neighbours;  // 3 words a face; NINF written when not empty
  int32_t version = 100;
};

struct InfluenceEntryDesc {
  uint32_t vertex;
  float weight;
  float offset[3];
};
struct InfluenceListDesc {
  uint32_t chunk;
  std::vector<InfluenceEntryDesc> entries;
};
struct BoneDesc {
  std::string name, parent;
  float position[3] = {0, 0, 0};
  std::vector<InfluenceListDesc> lists;
  float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

struct AttachmentDesc {
  std::string name;
  float position[3] = {0, 0, 0};
  float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

struct MeshDesc {
  uint32_t infoVersion = 102;
  float origin[3] = {0, 0, 0};
  float orientation[4] = {0, 0, 0, 1};
  uint32_t maxInfluences = 0, maxBones = 0;
  std::vector<ChunkDesc> chunks;
  std::optional<uint32_t> chunkCount;
  std::vector<BoneDesc> bones;  // INFL when not empty
  std::optional<uint32_t> boneCount;
  std::vector<AttachmentDesc> attachments;  // ATCH when not empty
  Bytes trailer;                            // raw chunks after ATCH
  std::optional<uint32_t> fileSize;
};

inline Bytes MatlChunk(const MaterialDesc& m) {
  Bytes p;
  p.U32(m.version).Str(m.name).U32(static_cast<uint32_t>(m.properties.size()));
  for (const auto& [k, v] : m.properties) p.Str(k).Str(v);
  p.U32(m.flag).F32(m.opacity);
  for (float c : m.colours) p.F32(c);
  p.F32(m.power).U32(static_cast<uint32_t>(m.textures.size()));
  for (const TextureDesc& t : m.textures) p.U32(t.stage).Str(t.file).F32(t.amount);
  return Bytes().Chunk("MATL", p);
}

inline Bytes GeomChunk(const GeometryDesc& g) {
  const uint32_t v = g.Vertices();
  const int32_t ver = g.version;
  Bytes p;
  p.I32(ver).U32(g.flags);
  if (ver == 201) p.U32(g.extraFlags);
  p.F32(g.hint).U32(g.vertexCount.value_or(v)).U32(g.faceCount.value_or(g.faces));
  p.U32(g.indexCount.value_or(static_cast<uint32_t>(g.indices.size())));
  p.U32(g.faceNormalCount.value_or(static_cast<uint32_t>(g.faceNormals.size() / 3)));
  const bool sets = !g.levelForm && ver >= 103 && ver <= 199;
  const bool colours = !g.levelForm && ver >= 104 && ver <= 199;
  if (sets) p.U32(g.textureSets);
  if (ver >= 102) p.U32(g.weightsPerVertex);
  if (ver >= (g.levelForm ? 103 : 200)) p.Str(g.materialName);
  auto at = [](const std::vector<float>& a, size_t i) { return i < a.size() ? a[i] : 0.0f; };
  const uint32_t setCount = sets ? g.textureSets : 1;
  for (uint32_t i = 0; i < v; ++i) {
    p.Floats({g.positions[3 * i], g.positions[3 * i + 1], g.positions[3 * i + 2]});
    for (uint32_t k = 0; k < 2 * setCount; ++k) p.F32(at(g.uvs, size_t{i} * 2 * setCount + k));
  }
  for (uint16_t i : g.indices) p.U16(i);
  for (uint32_t i = 0; i < 3 * v; ++i) p.F32(at(g.normals, i));
  if (colours)
    for (uint32_t i = 0; i < v; ++i) p.U32(i < g.colours.size() ? g.colours[i] : 0xFFFFFFFFu);
  for (float f : g.faceNormals) p.F32(f);
  if (ver == 201 && (g.extraFlags & 1))
    for (uint32_t i = 0; i < 3 * v; ++i) p.F32(at(g.tangents, i));
  p.data.resize(p.data.size() + g.padding, 0);
  return Bytes().Chunk("GEOM", p, g.size);
}

inline Bytes ChnkChunk(const ChunkDesc& c) {
  Bytes p;
  p.I32(c.version).U32(0).Append(MatlChunk(c.material)).Append(GeomChunk(c.geometry));
  if (!c.neighbours.empty()) {
    Bytes n;
    n.U32(100);
    for (uint32_t w : c.neighbours) n.U32(w);
    p.Chunk("NINF", n);
  }
  return Bytes().Chunk("CHNK", p);
}

inline Bytes InflChunk(const MeshDesc& m) {
  Bytes p;
  p.U32(100).U32(m.boneCount.value_or(static_cast<uint32_t>(m.bones.size())));
  for (const BoneDesc& b : m.bones) {
    p.Str(b.name).Str(b.parent).Floats({b.position[0], b.position[1], b.position[2]});
    for (float f : b.rotation) p.F32(f);
    p.U32(static_cast<uint32_t>(b.lists.size()));
    for (const InfluenceListDesc& l : b.lists) {
      p.U32(l.chunk).U32(static_cast<uint32_t>(l.entries.size()));
      for (const InfluenceEntryDesc& e : l.entries)
        p.U32(e.vertex).F32(e.weight).Floats({e.offset[0], e.offset[1], e.offset[2]});
    }
  }
  return Bytes().Chunk("INFL", p);
}

inline Bytes AtchChunk(const std::vector<AttachmentDesc>& points) {
  Bytes p;
  p.U32(100).U32(static_cast<uint32_t>(points.size()));
  for (const AttachmentDesc& a : points) {
    p.Str(a.name);
    for (float f : a.rotation) p.F32(f);
    p.Floats({a.position[0], a.position[1], a.position[2]});
  }
  return Bytes().Chunk("ATCH", p);
}

inline Bytes IndexedMesh(const MeshDesc& m) {
  Bytes info;
  info.U32(m.infoVersion).Floats({m.origin[0], m.origin[1], m.origin[2]});
  info.Floats({m.orientation[0], m.orientation[1], m.orientation[2], m.orientation[3]});
  info.U32(m.chunkCount.value_or(static_cast<uint32_t>(m.chunks.size())));
  if (m.infoVersion >= 102) info.U32(m.maxInfluences).U32(m.maxBones);
  if (m.infoVersion == 104) info.Floats({0, 0, 0, 0, 0, 0});
  Bytes body;
  body.Tag("IDXM").Chunk("INFO", info);
  for (const ChunkDesc& c : m.chunks) body.Append(ChnkChunk(c));
  if (!m.bones.empty() || m.boneCount) body.Append(InflChunk(m));
  if (!m.attachments.empty()) body.Append(AtchChunk(m.attachments));
  body.Append(m.trailer);
  Bytes file;
  file.Tag("ZURF").U32(m.fileSize.value_or(static_cast<uint32_t>(body.data.size()))).Append(body);
  return file;
}

}  // namespace meshtest
