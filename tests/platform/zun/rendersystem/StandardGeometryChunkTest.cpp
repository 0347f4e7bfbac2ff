// The chunk whose vertex items a material chooses: item offsets in number
// order, the layout a hint asks for, zeroed vertices, clones sharing them.

#include <gtest/gtest.h>

#include "platform/zun/rendersystem/Material.h"
#include "platform/zun/rendersystem/StandardGeometryChunk.h"

namespace {

using namespace Zun;

TEST(StandardGeometryChunk, ItemsLieInNumberOrder) {
  // The items are listed out of order on purpose, and the number 99 takes up no room. In number
  // order come position at 0, weights at 12, bone indices at 24, texture coordinates at 28 and the
  // tangent at 36, which ends at 48, the stride.
  const StandardGeometryChunk::Layout layout{kVertexItemTangent, kVertexItemPosition, kVertexItemWeights3,
                                             kVertexItemTexCoord0 + 1, kVertexItemBlendIndices, 99};
  EXPECT_EQ(layout.stride, 12u + 12u + 4u + 8u + 12u);
  EXPECT_EQ(layout.offsets[kVertexItemPosition], 0);
  EXPECT_EQ(layout.offsets[kVertexItemWeights3], 12);
  EXPECT_EQ(layout.offsets[kVertexItemBlendIndices], 24);
  EXPECT_EQ(layout.offsets[kVertexItemTexCoord0 + 1], 28);
  EXPECT_EQ(layout.offsets[kVertexItemTangent], 36);
  EXPECT_FALSE(layout.Has(kVertexItemNormal));
}

// Position, normal, colour and the first texture coordinates are there in every row. Bone indices
// and weights appear for a weighted chunk unless it is skinned in software. Weights are packed by
// default; with float weights the item follows their number, so 2 gives kVertexItemWeights2.
TEST(StandardGeometryChunk, HintChoosesTheSkinningItems) {
  struct Case {
    bool weighted, software, floats;
    uint32_t weights;
    uint32_t wantWeightItem;  // 0: none
  } cases[] = {{false, false, false, 0, 0},
               {true, true, false, 4, 0},
               {true, false, false, 4, kVertexItemPackedWeights},
               {true, false, true, 2, kVertexItemWeights2}};
  for (const Case& c : cases) {
    StandardChunkHint hint;
    hint.weighted = c.weighted, hint.softwareSkinning = c.software, hint.floatWeights = c.floats;
    hint.blendWeights = c.weights;
    const StandardGeometryChunk::Layout layout = StandardGeometryChunk::LayoutForHint(hint);
    EXPECT_TRUE(layout.Has(kVertexItemPosition) && layout.Has(kVertexItemNormal) && layout.Has(kVertexItemDiffuse) &&
                layout.Has(kVertexItemTexCoord0));
    EXPECT_EQ(layout.Has(kVertexItemBlendIndices), c.wantWeightItem != 0);
    EXPECT_TRUE(!c.wantWeightItem || layout.Has(c.wantWeightItem));
  }
}

TEST(StandardGeometryChunk, MaterialBuildsZeroedChunksThatClonesShare) {
  Material* material = new Material;
  StandardChunkHint hint;
  hint.value = 0.5f;
  GeometryChunk* chunk = material->CreateGeometryChunk(nullptr, 3, 1, 3, 1, GeometryChunk::kTriangleStrip, hint);
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(chunk->GetPrimitiveKind(), uint32_t{GeometryChunk::kTriangleStrip});
  EXPECT_EQ(chunk->GetHint().value, 0.5f);
  EXPECT_EQ(chunk->GetNumFaceNormals(), 1u);
  for (uint32_t i = 0; i < 3 * chunk->GetVertexSize(); ++i) ASSERT_EQ(chunk->GetVertexData()[i], 0);
  GeometryChunk* clone = chunk->Clone();
  // A clone points at the same vertices as its source until it is told to part. Writing through it
  // before MakeVertexDataUnshared would change both chunks.
  EXPECT_EQ(clone->GetVertexData(), chunk->GetVertexData());
  clone->MakeVertexDataUnshared();
  EXPECT_NE(clone->GetVertexData(), chunk->GetVertexData());
  // A 16-bit index reaches vertices 0 to 65535, so 70000 is too many and the answer is null.
  EXPECT_EQ(material->CreateGeometryChunk(nullptr, 70000, 0, 0, 0, 0, hint), nullptr);
  clone->ReleaseReference();
  chunk->ReleaseReference();
  material->ReleaseReference();
}

}  // namespace
