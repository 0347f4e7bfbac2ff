// The texture file reader and DDS writer of texture2dds/texture2dds against the
// golden file, and against damaged copies of it.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "texture2dds/TextureFile.h"

namespace {

// Reads the stored texture into memory for the reader and the DDS writer. One test checks the
// decoded fields and the size of the DDS output; the other damages a new copy for each case and
// expects a refusal with an error text.
std::vector<uint8_t> Golden() {
  std::ifstream in(std::string(KORVEX_TEST_SOURCE_DIR) + "/tests/fixtures/textures/gradient-4x4.texture",
                   std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(TextureFileTest, ReadsTheGoldenFileAndWritesItAsDDS) {
  TextureFile texture;
  std::string error;
  ASSERT_TRUE(ReadTextureFile(Golden(), texture, error)) << error;
  EXPECT_EQ(texture.width, 4u);
  EXPECT_EQ(texture.mipCount, 3u);
  EXPECT_EQ(texture.format, 3u);
  EXPECT_EQ(texture.flags, 28u);
  ASSERT_EQ(texture.levels.size(), 3u);
  // The 1 x 1 level is the mean of the gradient: (0 + 64 + 128 + 192) / 4 = 96 for red and green.
  // The bytes run blue, green, red, alpha.
  EXPECT_EQ(texture.levels[2].bytes, (std::vector<uint8_t>{7, 96, 96, 255}));
  std::vector<uint8_t> dds;
  ASSERT_TRUE(WriteDDS(texture, dds, error)) << error;
  // The DDS header with its magic takes 128 bytes, followed by levels of 16, 4 and 1 pixels at
  // four bytes each.
  EXPECT_EQ(dds.size(), 128u + 64 + 16 + 4);
}

TEST(TextureFileTest, DamagedFilesAreRefused) {
  struct Case {
    const char* what;
    size_t offset;  // byte to change, or the length to cut to
    int value;      // -1: cut
  } cases[] = {
      {"cut inside a level", 100, -1},
      {"cut to the header", 12, -1},
      {"wrong form", 8, 'X'},
      {"size field too large", 4, 0xFF},
      {"level count beyond the levels", 0x24, 9},
      {"level number far beyond the count", 0x4D, 0x31},
      {"format unknown", 0x28, 4},
      {"byte count not the level size", 0x5C, 0x41},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = Golden();
    // A negative value shortens the copy to the offset; otherwise a single byte is overwritten.
    if (c.value < 0)
      bytes.resize(c.offset);
    else
      bytes[c.offset] = static_cast<uint8_t>(c.value);
    TextureFile texture;
    std::string error;
    EXPECT_FALSE(ReadTextureFile(bytes, texture, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

}  // namespace
