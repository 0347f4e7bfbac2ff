/*
 * Follows description text through two steps: ConfigParser turns it into a tree, then
 * LoadConfigData reads that tree from its root into data that getters and copy calls answer from.
 * The golden test stops at the tree and writes it back as text. GeometryConfigDataTest runs both
 * steps before each of its tests, so those tests only read. The last test feeds texts that parse
 * but must fail to load. The numbers expected by the fixture's tests belong to config-text.imtxt,
 * so a change to that file has to be matched here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/zun/render3d/GeometryConfigData.h"
#include "platform/zun/standard/ConfigParser.h"
#include "tests/support/Fixture.h"

namespace {

using Zun::ConfigParser;
using Zun::GeometryConfigData;

TEST(ConfigTextGoldenTest, DescriptionsAreCanonicalAndWriteBackByteForByte) {
  for (const char* name : {"config-text.imtxt", "config-text.lm.txt"}) {
    const std::string text = ReadFixture(std::string("zun/") + name);
    // An empty fixture could parse to nothing and write back nothing, and the comparison would
    // then pass without testing anything.
    ASSERT_FALSE(text.empty()) << name;
    ConfigParser parser;
    ASSERT_EQ(parser.Parse(text.data(), text.size()), ConfigParser::kOk) << name << ": " << parser.ErrorText();
    Zun::String written;
    ConfigParser::Write(*parser.GetRoot(), written);
    // The length is passed so that the comparison covers the whole output, even past an embedded
    // NUL.
    EXPECT_EQ(std::string(written.c_str(), written.Length()), text) << name;
  }
}

class GeometryConfigDataTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests need not check again that
  // data loaded. The text buffer ends with this function while data is read later, so nothing
  // loaded may point into it.
  void SetUp() override {
    const std::string text = ReadFixture("zun/config-text.imtxt");
    ASSERT_EQ(parser.Parse(text.data(), text.size()), ConfigParser::kOk) << parser.ErrorText();
    ASSERT_TRUE(data.LoadConfigData(*parser.GetRoot())) << data.ErrorText();
  }
  ConfigParser parser;
  GeometryConfigData data;
};

TEST_F(GeometryConfigDataTest, ChunksAnswerTheirCountsAndCopies) {
  EXPECT_EQ(data.GetOrigin(), Zun::Vector3(0, 0.5f, 0));
  ASSERT_EQ(data.GetNumChunks(), 2u);
  // Chunk 0 has 3 vertices and there are two chunks, so the maximum of 4 has to come from chunk 1.
  EXPECT_EQ(data.GetMaxVertices(), 4u);
  EXPECT_EQ(data.GetChunkVertexCount(0), 3u);
  EXPECT_EQ(data.GetChunkTextureSetCount(0), 2u);
  EXPECT_EQ(data.GetChunkFaceNormalCount(0), 1u);
  EXPECT_EQ(data.GetChunkIndexCount(1), 7u);  // not a whole number of triangles: kept as written
  EXPECT_EQ(data.GetChunkTextureSetCount(1), 0u);
  EXPECT_FALSE(data.ChunkHasNormals(1));

  // An interleaved layout: each copy call gets the address of one field in the first vertex and
  // the stride to the next. With 4-byte floats the stride is 12 + 4 + 8 = 24 bytes, so a wrong
  // stride would put values into a neighbouring field.
  struct Vertex {
    float position[3];
    uint32_t colour;
    float uv[2];
  } vertices[3] = {};
  ASSERT_TRUE(data.CopyChunkPositions(0, vertices[0].position, sizeof(Vertex)));
  ASSERT_TRUE(data.CopyChunkTexCoords(0, 1, vertices[0].uv, sizeof(Vertex)));
  // The fourth argument is the colour used when the chunk has none of the kind asked for. Vertex 2
  // comes out as 0xFFFFFFFF, not 0xFF000000, so its value was read from the chunk.
  ASSERT_TRUE(data.CopyChunkColours(0, &vertices[0].colour, sizeof(Vertex), 0xFF000000u, true));
  EXPECT_EQ(vertices[1].position[0], 1.0f);
  EXPECT_EQ(vertices[1].uv[0], 1.0f);
  EXPECT_EQ(vertices[1].uv[1], 0.5f);
  EXPECT_EQ(vertices[2].colour, 0xFFFFFFFFu);
  // Chunk 0 has two texture sets, numbered 0 and 1, so set 2 is refused.
  EXPECT_FALSE(data.CopyChunkTexCoords(0, 2, vertices[0].uv, sizeof(Vertex)));
  ASSERT_TRUE(data.CopyChunkColours(0, &vertices[0].colour, sizeof(Vertex), 0xFF000000u, false));
  EXPECT_EQ(vertices[0].colour, 0xFF000000u);  // no specular colours: the default
  // CopyChunkIndices takes no buffer size, so the caller must have room for GetChunkIndexCount(1),
  // here 7.
  uint16_t indices[7];
  ASSERT_TRUE(data.CopyChunkIndices(1, indices));
  EXPECT_EQ(indices[6], 1u);
  // Chunk 2 is one past the end: counts answer 0 and copies answer false.
  EXPECT_EQ(data.GetChunkVertexCount(2), 0u);
  EXPECT_FALSE(data.CopyChunkPositions(2, vertices, sizeof(Vertex)));
}

TEST_F(GeometryConfigDataTest, MaterialsKeepEveryPart) {
  EXPECT_STREQ(data.GetChunkMaterialName(0).c_str(), "body.m.onetex");
  EXPECT_STREQ(data.GetChunkMaterialName(1).c_str(), "glass panel");
  EXPECT_TRUE(data.GetChunkMaterialFlag(0));
  EXPECT_FALSE(data.GetChunkMaterialFlag(1));
  EXPECT_EQ(data.GetChunkOpacity(0), 0.75f);
  const Zun::DisplayMaterial display = data.GetChunkDisplayMaterial(0);
  EXPECT_EQ(display.diffuse[2], 0.25f);
  EXPECT_EQ(display.power, 0.2f);
  // The count is asserted first because the next line dereferences the texture it gets.
  ASSERT_EQ(data.GetChunkTextureCount(0), 1u);
  EXPECT_STREQ(data.GetChunkTexture(0, 0)->file.c_str(), "body.tga");
  Zun::String key, value;
  ASSERT_TRUE(data.GetChunkProperty(0, 0, key, value));
  EXPECT_STREQ(key.c_str(), "RustAge");
  EXPECT_STREQ(value.c_str(), "0.3");
  // Chunk 0 has a single property, so index 1 is past the end and answers false.
  EXPECT_FALSE(data.GetChunkProperty(0, 1, key, value));
}

TEST_F(GeometryConfigDataTest, BonesKeepTheirListsAndCountInfluences) {
  ASSERT_EQ(data.GetNumBones(), 2u);
  EXPECT_STREQ(data.GetBoneParentName(0).c_str(), "");
  EXPECT_STREQ(data.GetBoneParentName(1).c_str(), "b.root");
  EXPECT_EQ(data.GetBoneListCount(1), 3u);  // the empty list stays in the description
  EXPECT_EQ(data.GetBoneListInfluenceCount(1, 1), 0u);
  // The position in a bone's list is not a chunk number: list 2 of this bone belongs to chunk 1.
  EXPECT_EQ(data.GetBoneListChunk(1, 2), 1u);
  Zun::InfluenceEntry entries[2];
  ASSERT_TRUE(data.CopyBoneListInfluences(0, 0, entries));
  EXPECT_EQ(entries[1].vertex, 1u);
  EXPECT_EQ(entries[1].weight, 0.5f);
  EXPECT_EQ(entries[1].offset[0], 1.0f);
  EXPECT_EQ(data.GetChunkMaxVertexInfluences(0), 2u);  // vertex 1 of chunk 0: both bones
  EXPECT_EQ(data.GetChunkMaxVertexInfluences(1), 1u);
  // The overall figure is the larger of the per-chunk values 2 and 1.
  EXPECT_EQ(data.GetMaxInfluencesPerVertex(), 2u);
  EXPECT_EQ(data.GetMaxBonesPerChunk(), 2u);
  ASSERT_EQ(data.GetNumAttachments(), 1u);
  EXPECT_STREQ(data.GetAttachmentName(0).c_str(), "a.lamp");
  EXPECT_EQ(data.GetAttachmentPosition(0), Zun::Vector3(0, 2, 0));
}

TEST(GeometryConfigDataErrorsTest, BadDescriptionsAreRefusedWithNoDataLeft) {
  // Each text breaks one loading rule while its syntax stays valid. Examples are index 1 in a
  // chunk whose single vertex is number 0, one normal for two positions, uv lines with different
  // numbers of sets, and an influence on chunk 1 when only chunk 0 exists.
  const char* const bad[] = {
      "chunk {\n  position 0 0\n}\n",
      "chunk {\n  position 0 0 0\n  index 1\n}\n",
      "chunk {\n  position 0 0 0\n  index 70000\n}\n",
      "chunk {\n  position 0 0 0\n  position 1 0 0\n  normal 0 0 1\n}\n",
      "chunk {\n  position 0 0 0\n  uv 0 0\n  uv 0 0 1 1\n}\n",
      "chunk {\n  position 0 0 0\n  uv 0\n}\n",
      "chunk {\n  position 0 0 0\n  colour red\n}\n",
      "chunk {\n  material a b\n}\n",
      "chunk {\n  material m {\n    shine 1\n  }\n}\n",
      "chunk {\n  position 0 0 0\n}\nbone b {\n  influence 1 {\n    vertex 0 1 0 0 0\n  }\n}\n",
      "chunk {\n  position 0 0 0\n}\nbone b {\n  influence 0 {\n    vertex 1 1 0 0 0\n  }\n}\n",
      "bone {\n}\n",
      "attachment a {\n  rotation 0 0 0\n}\n",
      "origin 1 2\n",
      "colour 1\n",
  };
  for (const char* text : bad) {
    ConfigParser parser;
    // Parsing must succeed, or the refusal below would say nothing about LoadConfigData.
    ASSERT_EQ(parser.Parse(text, std::strlen(text)), ConfigParser::kOk) << text;
    GeometryConfigData data;
    EXPECT_FALSE(data.LoadConfigData(*parser.GetRoot())) << text;
    EXPECT_STRNE(data.ErrorText(), "") << text;
    // In the two influence cases a well-formed chunk comes before the bad bone, so a count of 0
    // shows that what was read before the error is dropped as well.
    EXPECT_EQ(data.GetNumChunks(), 0u) << text;
    EXPECT_EQ(data.GetNumBones(), 0u) << text;
  }
}

}  // namespace
