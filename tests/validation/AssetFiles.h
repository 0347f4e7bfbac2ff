#pragma once
// Real asset files for the mesh and texture checks, made by the tests:
// indexed meshes (through the mesh suite's file builder), LOD meshes
// (their levels described and saved by the mesh library), and small
// uncompressed TGA images.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mesh/KorvexIndexedMeshLODDefinition.h"
#include "mesh/MeshFileResult.h"
#include "platform/zun/rendersystem/Display.h"
#include "tests/mesh/MeshFileBuilder.h"

namespace assetfiles {

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// An uncompressed 24-bit TGA image of width x height grey pixels.
inline std::string Tga(uint16_t width, uint16_t height) {
  std::string bytes(18, '\0');
  bytes[2] = 2;  // true colour, uncompressed
  bytes[12] = static_cast<char>(width & 0xFF);
  bytes[13] = static_cast<char>(width >> 8);
  bytes[14] = static_cast<char>(height & 0xFF);
  bytes[15] = static_cast<char>(height >> 8);
  bytes[16] = 24;
  bytes.append(size_t{width} * height * 3, '\x40');
  return bytes;
}

// A PNG signature followed by bytes that are no PNG.
inline std::string CorruptPng() { return std::string("\x89PNG\r\n\x1a\n", 8) + "not an image at all"; }

// A mesh of one chunk drawing its triangle `triangles` times, with the
// attachment points and textures given.
inline std::string IndexedMesh(uint32_t triangles, const std::vector<std::string>& attachments = {},
                               const std::vector<std::string>& textures = {}) {
  meshtest::MeshDesc mesh;
  meshtest::ChunkDesc chunk;
  chunk.geometry.indices.clear();
  for (uint32_t i = 0; i < triangles; ++i) chunk.geometry.indices.insert(chunk.geometry.indices.end(), {0, 1, 2});
  chunk.geometry.faces = triangles;
  for (const std::string& texture : textures) chunk.material.textures.push_back({0, texture, 1.0f});
  mesh.chunks.push_back(chunk);
  for (const std::string& name : attachments) {
    meshtest::AttachmentDesc point;
    point.name = name;
    mesh.attachments.push_back(point);
  }
  return meshtest::IndexedMesh(mesh).String();
}

// A LOD mesh file at path whose levels draw the triangle counts given,
// nearest first; its first level carries the attachment points and the
// textures. The level files are left beside it.
inline void WriteLODMesh(const std::string& path, const std::vector<uint32_t>& levels,
                         const std::vector<std::string>& attachments = {},
                         const std::vector<std::string>& textures = {}) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::string description = "version 1.0\n";
  for (size_t i = 0; i < levels.size(); ++i) {
    const std::string name = "level" + std::to_string(i) + ".im";
    const std::vector<std::string> none;
    WriteFile((folder / name).string(), IndexedMesh(levels[i], i == 0 ? attachments : none, i == 0 ? textures : none));
    description += "mesh " + std::to_string(10 * (i + 1)) + " {\n  name " + name + "\n}\n";
  }
  Zun::KorvexIndexedMeshLODDefinition lod;
  lod.SetName(Zun::PString((folder / "levels.lm.txt").string().c_str()));
  lod.GetFile().Assign(description.data(), description.size());
  Zun::Display display;
  meshtest::TestOwner owner;
  int result = -1;
  lod.LoadDescription(result, &display, nullptr, &owner, meshtest::kDefaultColour);
  ASSERT_EQ(result, Zun::MeshFileResult::Ok) << lod.GetErrorText();
  lod.SaveToPath(result, Zun::FilePath(path.c_str()));
  ASSERT_EQ(result, Zun::MeshFileResult::Ok);
}

}  // namespace assetfiles
