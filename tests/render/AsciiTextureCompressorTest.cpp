// The conversion task's compressor over the texture description compiler:
// what a load refuses and why, and what a save writes or reports, each
// conversion with its own error text.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/zun/standard/Options.h"
#include "platform/zun/testkit/TempFolder.h"
#include "render/textures/AsciiTextureCompressor.h"
#include "tests/render/TextureTestSupport.h"
#include "texture2dds/TextureFile.h"

namespace {

namespace fs = std::filesystem;

class AsciiTextureCompressorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_folder.WriteFile("art.tga", texture_test::TgaBytes(texture_test::Solid(64, 64, 0xFF406080))));
    ASSERT_TRUE(m_folder.WriteFile("wall.convert-tex.txt", "Primary=art.tga\n"));
  }
  // The description under its conversion name; its own name is "wall.texture.txt" beside it.
  std::unique_ptr<TextureConversionResource> Load(const char* location, const std::string& path) {
    return std::unique_ptr<TextureConversionResource>(m_compressor.Load(Zun::PString(location),
                                                                        Zun::FilePath(path.c_str()), OwnName(),
                                                                        m_options, m_failure, m_reason));
  }
  Zun::FilePath OwnName() const { return Zun::FilePath(m_folder.Join("wall.texture.txt").c_str()); }

  ZunTest::ScopedTempFolder m_folder;
  AsciiTextureCompressor m_compressor;
  Zun::Options m_options{"-Automip=none -Compression=auto"};
  Zun::String m_failure, m_reason;
};

TEST_F(AsciiTextureCompressorTest, LoadRefusesWhatCannotBeFoundOrRead) {
  EXPECT_EQ(Load("nosuchword", "wall.convert-tex.txt"), nullptr);
  EXPECT_STREQ(m_failure.c_str(), "$kadtexture_open_error");

  // The images are read apart from the description, by the conversion's
  // worker, with the same failure.
  ASSERT_TRUE(m_folder.WriteFile("bare.convert-tex.txt", "Primary=missing.tga\n"));
  auto bare = Load("", m_folder.Join("bare.convert-tex.txt"));
  ASSERT_NE(bare, nullptr) << m_failure.c_str() << " " << m_reason.c_str();
  m_failure.Clear();
  EXPECT_FALSE(bare->LoadImages(m_failure, m_reason));
  EXPECT_STREQ(m_failure.c_str(), "$kadtexture_load_error");
  EXPECT_EQ(std::string(m_reason.c_str()), "cannot open '" + m_folder.Join("missing.tga") + "'");
  Zun::String note;
  EXPECT_FALSE(bare->CompressAndSave(Zun::FilePath(m_folder.Join("bare.texture").c_str()), false, note));
  EXPECT_FALSE(fs::exists(m_folder.Join("bare.texture")));
}

// The conversion name is gone again when the user reads a reason, so the
// reasons name the description by its own name.
TEST_F(AsciiTextureCompressorTest, ReasonsNameTheDescriptionByItsOwnName) {
  const std::string own = OwnName().c_str();
  const struct {
    const char* text;
    std::string reason;
  } cases[] = {
      {"Primary=art.tga\nbroken\n", "'" + own + "' line 2: expected Key=value"},
      {"Primary=art.tga\nAutoMip=perhaps\n", "'" + own + "' line 2: bad value 'perhaps' for AutoMip"},
      {"AutoMip=yes\n", "'" + own + "' names no Primary image"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(m_folder.WriteFile("bad.convert-tex.txt", c.text));
    EXPECT_EQ(Load("", m_folder.Join("bad.convert-tex.txt")), nullptr);
    EXPECT_STREQ(m_failure.c_str(), "$kadtexture_load_error");
    EXPECT_EQ(std::string(m_reason.c_str()), c.reason);
  }
}

TEST_F(AsciiTextureCompressorTest, SaveWritesTheTextureFileWithTheTaskOptions) {
  auto conversion = Load("", m_folder.Join("wall.convert-tex.txt"));
  ASSERT_NE(conversion, nullptr) << m_failure.c_str() << " " << m_reason.c_str();
  Zun::String note;
  ASSERT_TRUE(conversion->CompressAndSave(Zun::FilePath(m_folder.Join("wall.texture").c_str()), false, note));
  EXPECT_TRUE(note.IsEmpty());
  const std::string bytes = m_folder.ReadFile("wall.texture");
  TextureFile texture;
  std::string error;
  ASSERT_TRUE(ReadTextureFile(std::vector<uint8_t>(bytes.begin(), bytes.end()), texture, error)) << error;
  // Opaque and a multiple of 4: DXT1 (10); no mips with "-Automip=none".
  EXPECT_EQ(texture.width, 64u);
  EXPECT_EQ(texture.format, 10u);
  EXPECT_EQ(texture.mipCount, 1u);
}

TEST_F(AsciiTextureCompressorTest, EachConversionReportsItsOwnFailure) {
  auto blocked = Load("", m_folder.Join("wall.convert-tex.txt"));
  auto vanished = Load("", m_folder.Join("wall.convert-tex.txt"));
  ASSERT_NE(blocked, nullptr);
  ASSERT_NE(vanished, nullptr);
  Zun::String note;
  // A folder stands where the output would go.
  fs::create_directories(m_folder.Join("blocked.texture"));
  EXPECT_FALSE(blocked->CompressAndSave(Zun::FilePath(m_folder.Join("blocked.texture").c_str()), false, note));
  // The images are decoded once: the compression does not read them again.
  ASSERT_TRUE(vanished->LoadImages(m_failure, m_reason)) << m_reason.c_str();
  fs::remove(m_folder.Join("art.tga"));
  EXPECT_TRUE(vanished->CompressAndSave(Zun::FilePath(m_folder.Join("vanished.texture").c_str()), false, note));
  EXPECT_EQ(std::string(blocked->GetLastError().c_str()),
            "cannot write '" + m_folder.Join("blocked.texture") + "': Is a directory");
  EXPECT_TRUE(vanished->GetLastError().IsEmpty());
  EXPECT_TRUE(fs::is_regular_file(m_folder.Join("vanished.texture")));
}

}  // namespace
