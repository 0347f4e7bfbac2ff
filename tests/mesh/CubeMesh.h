#pragma once
// The mesh of tests/fixtures/mesh/cube.imtxt as MeshFileBuilder writes its
// binary twin, tests/fixtures/mesh/cube.im: a cube of side 2 from the origin
// (four vertices a face, texture coordinates 0 to 1 on every face), a
// triangle at height 3 without texture coordinates, three bones and three
// attachment points. What the text gives as a quaternion the file holds as
// the matrix of that quaternion; the file's emissive colour is stored
// doubled and its power as the text's times 128.

#include <algorithm>

#include "tests/mesh/MeshFileBuilder.h"

namespace meshtest {

// 180 degrees about y, the matrix of the quaternion (0, 1, 0, 0).
constexpr float kHalfTurnY[9] = {-1, 0, 0, 0, 1, 0, 0, 0, -1};

inline MeshDesc CubeDesc() {
  MeshDesc m;
  m.origin[1] = 0.5f;
  m.maxInfluences = 2, m.maxBones = 2;

  ChunkDesc cube;
  cube.material.name = "cube.m.onetex";
  cube.material.properties = {{"Grain", "fine"}};
  const float colours[12] = {1, 1, 1, .5f, .5f, .5f, .25f, .25f, .25f, .25f, .25f, .25f};
  std::copy(colours, colours + 12, cube.material.colours);
  cube.material.power = 32;
  cube.material.textures = {{0, "cube.tga", 1.0f}};
  GeometryDesc& g = cube.geometry;
  g = GeometryDesc();
  struct Face {
    float normal[3];
    float corners[4][3];
  } faces[6] = {
      {{0, 0, -1}, {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}},
      {{0, 0, 1}, {{0, 0, 2}, {2, 0, 2}, {2, 2, 2}, {0, 2, 2}}},
      {{-1, 0, 0}, {{0, 0, 0}, {0, 0, 2}, {0, 2, 2}, {0, 2, 0}}},
      {{1, 0, 0}, {{2, 0, 0}, {2, 0, 2}, {2, 2, 2}, {2, 2, 0}}},
      {{0, -1, 0}, {{0, 0, 0}, {2, 0, 0}, {2, 0, 2}, {0, 0, 2}}},
      {{0, 1, 0}, {{0, 2, 0}, {2, 2, 0}, {2, 2, 2}, {0, 2, 2}}},
  };
  const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (uint16_t f = 0; f < 6; ++f) {
    for (int c = 0; c < 4; ++c) {
      g.positions.insert(g.positions.end(), faces[f].corners[c], faces[f].corners[c] + 3);
      g.normals.insert(g.normals.end(), faces[f].normal, faces[f].normal + 3);
      g.uvs.insert(g.uvs.end(), uv[c], uv[c] + 2);
    }
    const uint16_t b = static_cast<uint16_t>(4 * f);
    g.indices.insert(g.indices.end(), {b, uint16_t(b + 1), uint16_t(b + 2), b, uint16_t(b + 2), uint16_t(b + 3)});
    for (int k = 0; k < 2; ++k) g.faceNormals.insert(g.faceNormals.end(), faces[f].normal, faces[f].normal + 3);
  }
  g.faces = 12;
  g.weightsPerVertex = 2;
  g.materialName = "cube.m.onetex";

  ChunkDesc lid;
  lid.material.name = "lid.m.notex";
  lid.material.flag = 0;
  lid.material.opacity = 0.5f;
  const float lidColours[12] = {.5f, .25f, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0};
  std::copy(lidColours, lidColours + 12, lid.material.colours);
  lid.material.power = 16;
  lid.geometry = GeometryDesc();
  lid.geometry.positions = {0, 3, 0, 2, 3, 0, 0, 3, 2};
  lid.geometry.normals = {0, 1, 0, 0, 1, 0, 0, 1, 0};
  lid.geometry.indices = {0, 1, 2};
  lid.geometry.faces = 1;
  lid.geometry.weightsPerVertex = 1;
  lid.geometry.materialName = "lid.m.notex";
  m.chunks = {cube, lid};

  BoneDesc root{"b.root", "", {0, 0, 0}, {{0, {{0, 1, {0, 0, 0}}, {1, 1, {2, 0, 0}}, {2, 1, {2, 2, 0}}, {3, .5f, {0, 2, 0}}}}}};
  BoneDesc lidBone{"b.lid", "b.root", {0, 2, 0},
                   {{1, {{0, 1, {0, 1, 0}}, {1, 1, {-2, 1, 0}}, {2, 1, {0, 1, 2}}}}, {0, {}}, {0, {{3, .5f, {0, 0, 0}}}}}};
  std::copy(kHalfTurnY, kHalfTurnY + 9, lidBone.rotation);
  BoneDesc stray{"b.stray", "b.nowhere", {1, 1, 1}, {}};
  m.bones = {root, lidBone, stray};

  AttachmentDesc hidden{"b.hidden", {0, 0, 0}};
  std::copy(kHalfTurnY, kHalfTurnY + 9, hidden.rotation);
  m.attachments = {{"a.top", {1, 3, 1}}, hidden, {"A.front", {1, 1, 0}}};
  return m;
}

}  // namespace meshtest
