#pragma once
// The sample asset folders of tests/fixtures/validation/samples/, laid out
// for a validation run, and the shipped definition data. A sample is copied
// as it stands; the files that are generated rather than kept as fixtures
// (the clean scenery's mesh, its image and its compiled texture) are
// written into the copy.
//
// Samples and what validating each gives with the shipped data and texts:
//   clean-scenery   build 3.4 scenery with an indexed mesh, a 64 x 64 image
//                   and its compiled texture: passes, no findings.
//   old-traincar    build 2.8 traincar with progressive meshes, which the
//                   upgrade rebuilds (bogeys, mesh table, categories):
//                   passes with one warning per progressive mesh.
//   future-asset    build 3.41: fails with the future-asset error only.
//   obsolete-kind   kind "Water": passes with one warning.
//   unknown-kind    a kind without a definition: fails with one error.
//   packed          a content set with "packed-asset" in it; with
//                   "packed.ja" beside the set's folder: passes unread.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/mesh/CubeMesh.h"
#include "tests/mesh/MeshFileBuilder.h"
#include "tests/validation/ShippedDefinitions.h"

namespace validationsamples {

inline std::string SamplesFolder() { return std::string(KORVEX_TEST_SOURCE_DIR) + "/tests/fixtures/validation/samples"; }

// An uncompressed true-colour TGA image of width x height pixels.
inline std::string TgaImage(uint16_t width, uint16_t height) {
  std::string bytes(18, '\0');
  bytes[2] = 2;  // uncompressed true colour
  bytes[12] = static_cast<char>(width & 0xFF);
  bytes[13] = static_cast<char>(width >> 8);
  bytes[14] = static_cast<char>(height & 0xFF);
  bytes[15] = static_cast<char>(height >> 8);
  bytes[16] = 24;
  for (uint32_t i = 0; i < uint32_t{width} * height; ++i) {
    bytes += static_cast<char>(0x40);
    bytes += static_cast<char>(0x80 + (i % 64));
    bytes += static_cast<char>(0xC0);
  }
  return bytes;
}

// The test cube, its material naming the sample's compiled texture; the
// sample's has no bones, the other keeps the cube's skeleton ("b.root",
// "b.lid").
inline std::string CubeMeshFile(bool withBones = false) {
  meshtest::MeshDesc mesh = meshtest::CubeDesc();
  if (!withBones) mesh.bones.clear();
  mesh.chunks.at(0).material.textures = {{0, "cube.texture", 1.0f}};
  return meshtest::IndexedMesh(mesh).String();
}

// The test cube without its bones or textures, with the attachment points
// the configurations of the tests name.
inline std::string PlainMeshFile() {
  meshtest::MeshDesc mesh = meshtest::CubeDesc();
  mesh.bones.clear();
  for (auto& chunk : mesh.chunks) chunk.material.textures.clear();
  for (const char* point : {"a.name0", "a.light0", "a.sign0", "a.smoke0", "a.otrack0a", "a.otrack0b"}) {
    meshtest::AttachmentDesc attachment;
    attachment.name = point;
    mesh.attachments.push_back(attachment);
  }
  return meshtest::IndexedMesh(mesh).String();
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Copies sample name into destination (made when missing) and adds its
// generated files.
inline void LaySample(const std::string& name, const std::string& destination) {
  std::filesystem::create_directories(destination);
  std::filesystem::copy(SamplesFolder() + "/" + name, destination,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  if (name == "old-traincar") {
    // The progressive meshes an old traincar shipped, as the upgrade names them.
    std::ifstream in(std::string(KORVEX_TEST_SOURCE_DIR) + "/tests/fixtures/mesh/cube.pm", std::ios::binary);
    const std::string mesh((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::filesystem::path folder(destination);
    WriteBytes(folder / "wagon_body/wagon_body.pm", mesh);
    WriteBytes(folder / "wagon_shadow/wagon_shadow.pm", mesh);
  }
  if (name == "clean-scenery") {
    const std::filesystem::path folder(destination);
    WriteBytes(folder / "cube.im", CubeMeshFile());
    WriteBytes(folder / "cube.tga", TgaImage(64, 64));
    // Only its presence is checked: the texture conversion wrote it.
    WriteBytes(folder / "cube.texture", "compiled from cube.texture.txt");
  }
}

}  // namespace validationsamples
