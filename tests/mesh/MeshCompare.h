/*
 * Reads the same data from two meshes through their getters and copy methods and reports
 * differences as GoogleTest failures. ExpectSameMesh drives the work: it settles the counts first,
 * then walks chunks, bones and attachments by index, and ends with the bone hierarchy and the
 * bounds. Copied turns each copy-out call into a vector that can be compared whole, and Tree
 * flattens the bone hierarchy into one string. Matching is by position, so the same bones or
 * chunks in a different order count as a difference.
 */
#pragma once
// Comparisons of two loaded indexed mesh definitions for tests: everything
// a definition answers, field by field.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mesh/KorvexIndexedMeshDefinition.h"
#include "platform/zun/render3d/ParticleTypes.h"
#include "platform/zun/rendersystem/GeometryChunk.h"

namespace meshtest {

using Def = Zun::KorvexIndexedMeshDefinition;
using Zun::GeometryChunk;
using Zun::InfluenceEntry;
using Zun::Particle;
using Zun::ParticleBone;
using Zun::String;
using Zun::Vector3;

// The bone tree as "name(child,child)", bones only.
inline std::string Tree(const Particle* p) {
  // A null root gives an empty string, so two meshes without a root bone compare equal.
  if (!p) return "";
  std::string s = p->GetName().c_str(), children;
  // Recurses depth first in child order. A child that is not a bone is skipped with its whole
  // subtree, so bones beneath it do not appear. A root with bones a and b, where b has a bone c,
  // gives "root(a,b(c))".
  for (uint32_t i = 0; i < p->GetNumChildren(); ++i)
    if (p->GetChild(i)->GetID() == ParticleBone::kID) {
      if (!children.empty()) children.push_back(',');
      children.append(Tree(p->GetChild(i)));
    }
  return children.empty() ? s : s + "(" + children + ")";
}

// Sizes a buffer for count elements, lets the callback fill it and returns it. The elements start
// at zero, so any the callback leaves unwritten still have a defined value. The callback must
// return true even for a count of zero, when data() may be null.
template <typename T>
inline std::vector<T> Copied(uint32_t count, const std::function<bool(T*)>& copy) {
  std::vector<T> out(count);
  EXPECT_TRUE(copy(out.data()));
  return out;
}

// Equality is exact, with no tolerance, so a component that is NaN fails even against another NaN.
inline void ExpectSameVector(const Vector3& a, const Vector3& b) {
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.z, b.z);
}

// Everything the definition answers, compared field by field; sameImage:
// the two were read from images of the same size.
inline void ExpectSameMesh(const Def& a, const Def& b, bool sameImage = true) {
  ExpectSameVector(a.m_origin, b.m_origin);
  EXPECT_EQ(a.m_orientation, b.m_orientation);
  // Counts that bound a later loop or buffer use ASSERT, which returns from this function at once,
  // because going on would index the second mesh out of range. Plain values use EXPECT, so one run
  // can report several differences. The caller continues after either kind.
  ASSERT_EQ(a.GetChunkCount(), b.GetChunkCount());
  EXPECT_EQ(a.GetTotalVertices(), b.GetTotalVertices());
  EXPECT_EQ(a.GetTotalFaces(), b.GetTotalFaces());
  EXPECT_EQ(a.GetMaxInfluencesPerVertex(), b.GetMaxInfluencesPerVertex());
  EXPECT_EQ(a.GetMaxBonesPerChunk(), b.GetMaxBonesPerChunk());
  for (uint32_t c = 0; c < a.GetChunkCount(); ++c) {
    // Failures inside the loop carry this chunk number, which their line alone would not show,
    // above all those raised in the shared helpers.
    SCOPED_TRACE(testing::Message() << "chunk " << c);
    const uint32_t v = a.GetChunkVertexCount(c);
    ASSERT_EQ(v, b.GetChunkVertexCount(c));
    ASSERT_EQ(a.GetChunkIndexCount(c), b.GetChunkIndexCount(c));
    ASSERT_EQ(a.GetChunkFaceNormalCount(c), b.GetChunkFaceNormalCount(c));
    ASSERT_EQ(a.GetChunkTextureSetCount(c), b.GetChunkTextureSetCount(c));
    EXPECT_EQ(a.GetChunkMaxVertexInfluences(c), b.GetChunkMaxVertexInfluences(c));
    EXPECT_EQ(a.GetChunk(c)->GetNumFaces(), b.GetChunk(c)->GetNumFaces());
    EXPECT_EQ(a.GetChunk(c)->GetFlags(), b.GetChunk(c)->GetFlags());
    EXPECT_EQ(a.GetChunk(c)->GetVertexSize(), b.GetChunk(c)->GetVertexSize());
    // Both meshes are held to triangle lists here; merely agreeing on another primitive kind would
    // fail.
    for (const Def* d : {&a, &b}) EXPECT_EQ(d->GetChunk(c)->GetPrimitiveKind(), GeometryChunk::kTriangleList);
    // Reads n floats per vertex, tightly packed: the stride is 4 * n bytes. With 5 vertices and n
    // = 3, that is 15 floats at a stride of 12.
    auto floats = [&](const Def& d, uint32_t n, auto copy) {
      return Copied<float>(v * n, [&](float* out) { return copy(d, out, uint32_t(4 * n)); });
    };
    auto positions = [&](const Def& d, float* o, uint32_t s) { return d.CopyChunkPositions(c, o, s); };
    auto normals = [&](const Def& d, float* o, uint32_t s) { return d.CopyChunkNormals(c, o, s); };
    EXPECT_EQ(floats(a, 3, positions), floats(b, 3, positions));
    EXPECT_EQ(floats(a, 3, normals), floats(b, 3, normals));
    for (uint32_t set = 0; set < a.GetChunkTextureSetCount(c); ++set) {
      auto uvs = [&](const Def& d, float* o, uint32_t s) { return d.CopyChunkTexCoords(c, set, o, s); };
      EXPECT_EQ(floats(a, 2, uvs), floats(b, 2, uvs));
    }
    for (bool diffuse : {true, false}) {
      auto colours = [&](const Def& d) {
        // Both meshes get the same colour argument, so wherever it reaches the output it cannot
        // cause a difference by itself.
        return Copied<uint32_t>(v, [&](uint32_t* o) { return d.CopyChunkColours(c, o, 4, 0x12345678u, diffuse); });
      };
      EXPECT_EQ(colours(a), colours(b));
    }
    auto indices = [&](const Def& d) {
      return Copied<uint16_t>(d.GetChunkIndexCount(c), [&](uint16_t* o) { return d.CopyChunkIndices(c, o); });
    };
    EXPECT_EQ(indices(a), indices(b));
    // Without face normals there is nothing to compare, and the copy is not called, so its result
    // for an empty set does not matter.
    if (a.GetChunkFaceNormalCount(c)) {
      auto faceNormals = [&](const Def& d) {
        return Copied<float>(3 * d.GetChunkFaceNormalCount(c), [&](float* o) { return d.CopyChunkFaceNormals(c, o); });
      };
      EXPECT_EQ(faceNormals(a), faceNormals(b));
    }
    EXPECT_EQ(a.GetChunkMaterialName(c), b.GetChunkMaterialName(c));
    EXPECT_EQ(a.GetMaterialName(c), b.GetMaterialName(c));
    EXPECT_EQ(a.GetMaterialTextureName(c), b.GetMaterialTextureName(c));
    EXPECT_EQ(a.GetMaterialFlag(c), b.GetMaterialFlag(c));
    EXPECT_EQ(a.GetMaterialOpacity(c), b.GetMaterialOpacity(c));
    // Compares the materials by value, not by address; both pointers must be non-null.
    EXPECT_EQ(*a.GetDisplayMaterial(c), *b.GetDisplayMaterial(c));
    ASSERT_EQ(a.GetMaterialPropertyCount(c), b.GetMaterialPropertyCount(c));
    // Each property is read twice, with the flag false and then true, and both reads must succeed
    // on both meshes.
    for (uint32_t p = 0; p < a.GetMaterialPropertyCount(c); ++p)
      for (bool value : {false, true}) {
        String x, y;
        EXPECT_TRUE(a.GetMaterialProperty(c, p, value, x));
        EXPECT_TRUE(b.GetMaterialProperty(c, p, value, y));
        EXPECT_STREQ(x.c_str(), y.c_str());
      }
  }
  const uint32_t bones = static_cast<uint32_t>(a.GetInfluenceBones().size());
  ASSERT_EQ(bones, b.GetInfluenceBones().size());
  for (uint32_t i = 0; i < bones; ++i) {
    SCOPED_TRACE(testing::Message() << "bone " << i);
    EXPECT_EQ(a.GetBoneName(i), b.GetBoneName(i));
    EXPECT_EQ(a.GetBoneParentName(i), b.GetBoneParentName(i));
    ExpectSameVector(a.GetBonePosition(i), b.GetBonePosition(i));
    EXPECT_EQ(a.GetBoneRotation(i), b.GetBoneRotation(i));
    ASSERT_EQ(a.GetBoneListCount(i), b.GetBoneListCount(i));
    for (uint32_t l = 0; l < a.GetBoneListCount(i); ++l) {
      EXPECT_EQ(a.GetBoneListChunk(i, l), b.GetBoneListChunk(i, l));
      const uint32_t n = a.GetBoneListInfluenceCount(i, l);
      ASSERT_EQ(n, b.GetBoneListInfluenceCount(i, l));
      // Both buffers take their size from n, which is why the two counts must already be known to
      // match.
      std::vector<InfluenceEntry> x(n), y(n);
      EXPECT_TRUE(a.CopyBoneListInfluences(i, l, x.data()));
      EXPECT_TRUE(b.CopyBoneListInfluences(i, l, y.data()));
      for (uint32_t e = 0; e < n; ++e) {
        EXPECT_EQ(x[e].vertex, y[e].vertex);
        EXPECT_EQ(x[e].weight, y[e].weight);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(x[e].offset[k], y[e].offset[k]);
      }
    }
  }
  ASSERT_EQ(a.GetAttachments().size(), b.GetAttachments().size());
  for (uint32_t i = 0; i < a.GetAttachments().size(); ++i) {
    EXPECT_EQ(a.GetAttachmentName(i), b.GetAttachmentName(i));
    EXPECT_EQ(a.GetAttachmentRotation(i), b.GetAttachmentRotation(i));
    ExpectSameVector(a.GetAttachmentPosition(i), b.GetAttachmentPosition(i));
  }
  // Covers bone names, nesting and child order only; positions and rotations were compared in the
  // bone loop.
  EXPECT_EQ(Tree(a.GetRootBone()), Tree(b.GetRootBone()));
  ExpectSameVector(a.GetBoxMin(), b.GetBoxMin());
  ExpectSameVector(a.GetBoxMax(), b.GetBoxMax());
  EXPECT_EQ(a.GetTexelRatio(), b.GetTexelRatio());
  ExpectSameVector(a.GetOrientedBox().centre, b.GetOrientedBox().centre);
  ExpectSameVector(a.GetOrientedBox().extent, b.GetOrientedBox().extent);
  for (int k = 0; k < 3; ++k) ExpectSameVector(a.GetOrientedBox().axis[k], b.GetOrientedBox().axis[k]);
  // Pass false for sameImage when the image sizes differ; everything above is still compared.
  if (sameImage) {
    EXPECT_EQ(a.EstimateSize(), b.EstimateSize());
  }
}

}  // namespace meshtest
