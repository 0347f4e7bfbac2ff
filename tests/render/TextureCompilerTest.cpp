// The texture description compiler: the compression tokens and format
// choice, the size clamp, the order in which options and the description
// apply, and saving.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>

#include "platform/zun/standard/ConfigData.h"
#include "platform/zun/standard/Options.h"
#include "platform/zun/testkit/TempFolder.h"
#include "tests/render/TextureTestSupport.h"

namespace {

using texture_test::Solid;
using texture_test::TestTexture;
using texture_test::TgaBytes;

// Drives a TestTexture either by hand or through a description on disk. The format, size and save
// tests add a slice, read the options and then ask what the compiler chose or wrote. The
// description tests write a text file and its images to a temporary folder and let LoadTxt read
// them, where 0 means success and 1 failure. The expected format numbers are the codes
// CompressImage takes: 1 and 3 are uncompressed, 10 is DXT1, 11 DXT3 and 12 DXT5. The save tests
// compare whole files and check what a failed save leaves behind.
struct FormatCase {
  const char* options;
  int8_t alphaHint;
  bool normalMap;
  uint32_t width, height;
  uint32_t format;
  bool alphaFlag;
};

// GoogleTest finds this overload by the argument's type and uses it to name a failing case;
// without it the struct would print as raw bytes. The hint goes through int because an int8_t
// would stream as a character.
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << '"' << c.options << "\" hint " << int{c.alphaHint} << (c.normalMap ? " normal map " : " ") << c.width << "x"
      << c.height;
}

class TextureCompilerTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(TextureCompilerTest, ChoosesTheStoredFormat) {
  const FormatCase& c = GetParam();
  TestTexture texture;
  Zun::Options options(c.options);
  // The options are read as a load reads them; the slice comes from the test.
  texture.AddSlice(Solid(c.width, c.height, 0xFF808080));
  // The options are read before the hint is set, so the case's own hint is the one in force when
  // the format is chosen.
  texture.ReadOptions(options);
  texture.SetAlphaHint(c.alphaHint);
  // The normal map hint comes in through a description key, as it would from a file, and not
  // through a setter. With dxt1, dxt1a and dxt5 allowed and alpha hint 2, it moves the choice from
  // 10 to 12.
  if (c.normalMap) {
    Zun::ConfigData config;
    config.New("Hint") << "normalmap";
    ASSERT_TRUE(texture.LoadTextureOptions(config));
  }
  EXPECT_EQ(texture.ChooseCompressionFormat(), c.format) << c.options;
  EXPECT_EQ(texture.GetAlphaFlag(), c.alphaFlag) << c.options;
}

// Every case here is 64 x 64, a size that auto does compress, so the results differ only by
// tokens, hint and normal map. A token that is not known gives the same result as no option at
// all: format 1 with the alpha flag set.
INSTANTIATE_TEST_SUITE_P(Tokens, TextureCompilerTest,
                         ::testing::Values(FormatCase{"-Compression=auto", 0, false, 64, 64, 10, false},
                                           FormatCase{"-Compression=auto", 2, false, 64, 64, 10, true},
                                           FormatCase{"-Compression=auto", 1, false, 64, 64, 12, true},
                                           FormatCase{"-Compression=dxt5,auto", 0, false, 64, 64, 12, true},
                                           FormatCase{"-Compression=dxt5,auto", 2, false, 64, 64, 1, true},
                                           FormatCase{"-Compression=dxt5,auto", 1, false, 64, 64, 1, true},
                                           FormatCase{"-Compression=DXT3", 0, false, 64, 64, 11, true},
                                           FormatCase{"-Compression=dxt1,dxt1a,dxt3,dxt5", 1, false, 64, 64, 11, true},
                                           FormatCase{"-Compression=dxt1,dxt1a,dxt5", 2, true, 64, 64, 12, true},
                                           FormatCase{"-Compression=dxt1,dxt1a,dxt5", 2, false, 64, 64, 10, true},
                                           FormatCase{"-Compression=dxt5", -1, false, 64, 64, 1, true},
                                           FormatCase{"-Compression=bogus", 0, false, 64, 64, 1, true},
                                           FormatCase{"", 0, false, 64, 64, 1, true}));

// With auto, these sizes stay uncompressed: 3 for hint 0, 1 where alpha is needed. Forcing the
// options brings DXT1 back for 256 x 4, but the forced 130 x 130 case stays at 1; 130 is not a
// multiple of the four-pixel block side.
INSTANTIATE_TEST_SUITE_P(Sizes, TextureCompilerTest,
                         ::testing::Values(FormatCase{"-Compression=auto", 0, false, 256, 4, 3, false},
                                           FormatCase{"-Compression=auto", 1, false, 256, 4, 1, true},
                                           FormatCase{"-Compression=auto -forceOptions", 0, false, 256, 4, 10, false},
                                           FormatCase{"-Compression=auto", 0, false, 130, 130, 3, false},
                                           FormatCase{"-Compression=auto", 2, false, 130, 130, 1, true},
                                           FormatCase{"-Compression=auto -forceOptions", 1, false, 130, 130, 1, true},
                                           FormatCase{"-Compression=auto", 0, false, 32, 32, 3, false}));

// One number limits the width only, and the height keeps the default limit of 2048: with 512, a
// 1024 x 4096 image is halved to 512 x 2048, which meets both limits. With 512,256 the tighter
// limit decides for both sides, so 1024 x 1024 becomes 256 x 256. A limit of 0 acts as the
// default, and a side of one pixel stays at 1 instead of reaching 0.
TEST(TextureCompilerSizeTest, ClampKeepsTheAspect) {
  struct Case {
    const char* options;
    uint32_t width, height, outWidth, outHeight;
  } cases[] = {
      {"", 4096, 1024, 2048, 512},
      {"-MaxTextureSize=512", 4096, 1024, 512, 128},
      {"-MaxTextureSize=512", 1024, 4096, 512, 2048},
      {"-MaxTextureSize=512,256", 1024, 1024, 256, 256},
      {"", 1, 4096, 1, 2048},
      {"", 4096, 1, 2048, 1},
      {"-MaxTextureSize=0", 4096, 16, 2048, 8},
  };
  for (const Case& c : cases) {
    TestTexture texture;
    Zun::Options options(c.options);
    // Only the dimensions matter here, so the pixels are not filled in.
    texture.AddSlice(Zun::Bitmap(c.width, c.height));
    texture.ReadOptions(options);
    uint32_t width = 0, height = 0;
    texture.GetSize(width, height);
    EXPECT_EQ(width, c.outWidth) << c.options << " " << c.width << "x" << c.height;
    EXPECT_EQ(height, c.outHeight) << c.options << " " << c.width << "x" << c.height;
  }
}

TEST(TextureCompilerLoadTest, WithoutOptionsTheLoadFailsAndTheFormatIsUncompressed) {
  TestTexture texture;
  texture.AddSlice(Solid(64, 64, 0xFF000000));
  // Starts at the success value, so the 1 expected below must have been written by the load.
  int result = 0;
  texture.LoadTxt(result, Zun::FilePath("/nonexistent/texture.txt"));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(texture.ChooseCompressionFormat(), 1u);
}

// Each test gets a new fixture and so a new temporary folder. The description goes into "sub" with
// its images one level below, which leaves room for a file that exists but lies outside the
// description's folder.
class DescriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_folder.WriteFile("sub/images/art.tga", TgaBytes(Solid(64, 64, 0xFF204060))));
    ASSERT_TRUE(m_folder.WriteFile("sub/images/mask.tga", TgaBytes(Solid(64, 64, 0xFF000000))));
    // Beside the description's folder, where no description may reach.
    ASSERT_TRUE(m_folder.WriteFile("art.tga", TgaBytes(Solid(64, 64, 0xFF204060))));
  }
  // A compiler loaded from description text with the options.
  int Load(TestTexture& texture, Zun::Options& options, const std::string& description) {
    // EXPECT and not ASSERT, because the fatal form returns without a value and does not compile
    // in a function that returns int.
    EXPECT_TRUE(m_folder.WriteFile("sub/texture.txt", description));
    // The compiler receives the address of the caller's object, so the options must stay alive
    // through the load.
    texture.SetOptions(&options);
    // Neither 0 nor 1, so a load that never sets its result matches no expectation.
    int result = -1;
    texture.LoadTxt(result, Zun::FilePath(m_folder.Join("sub/texture.txt").c_str()));
    return result;
  }
  ZunTest::ScopedTempFolder m_folder;
};

// Option and description disagree on purpose: the option asks for hint 1, while "opaque" reads as
// 0. The same text is loaded twice, and only -forceOptions changes which value remains.
TEST_F(DescriptionTest, TheDescriptionWinsUnlessOptionsAreForced) {
  const std::string description = "Primary=images\\art.tga\nAlphaHint=opaque\n";
  {
    TestTexture texture;
    Zun::Options options("-AlphaHint=1");
    ASSERT_EQ(Load(texture, options, description), 0) << texture.GetLoadError().c_str();
    EXPECT_EQ(texture.GetAlphaHint(), 0);
  }
  {
    TestTexture texture;
    Zun::Options options("-AlphaHint=1 -forceOptions");
    ASSERT_EQ(Load(texture, options, description), 0) << texture.GetLoadError().c_str();
    EXPECT_EQ(texture.GetAlphaHint(), 1);
  }
}

TEST_F(DescriptionTest, ReadsTheTextureKeys) {
  TestTexture texture;
  Zun::Options options("-Automip=none");
  // The text mixes what the parser must accept: a semicolon comment, an empty line, CRLF endings,
  // a key in lower case and spaces around the equals sign. The alpha path contains ".." but comes
  // back into the folder, so it is allowed. AutoMip=yes has to override the option's none.
  ASSERT_EQ(Load(texture, options,
                 "; comment\r\n\r\nprimary = images/art.tga\r\nAlpha=images/../images/mask.tga\r\nHint=normalmap,modifymap\r\n"
                 "AutoMip=yes\r\nTile=s\r\nCompression=dxt5\r\n"),
            0)
      << texture.GetLoadError().c_str();
  EXPECT_EQ(texture.GetNormalMapHint(), 1u);
  EXPECT_EQ(texture.GetModifyMap(), 1u);
  EXPECT_TRUE(texture.UseMipMaps());
  // Tile=s makes only the S direction repeat, so S and T must differ: 2 against 1.
  EXPECT_EQ(texture.GetWrapS(), 2u);
  EXPECT_EQ(texture.GetWrapT(), 1u);
  // This is the number of the setting as read, not a stored format code; DXT5 is stored as 12.
  EXPECT_EQ(texture.GetCompressionSetting(), 3);
  EXPECT_EQ(texture.GetAlphaHint(), 2);  // the black mask: every pixel transparent
  EXPECT_EQ(texture.GetDepth(), 1u);
}

TEST_F(DescriptionTest, BadDescriptionsFailWithAReason) {
  // The last two climb out of the description's folder, to an image that
  // is there.
  const char* bad[] = {"Primary=images/missing.tga\n",
                       "AlphaHint=cloudy\nPrimary=images/art.tga\n",
                       "no equals sign\n",
                       "Tile=st\n",
                       "Primary=images/art.tga\nAlpha=images/small.tga\n",
                       "Primary=../art.tga\n",
                       "Primary=images/art.tga\nAlpha=images\\..\\..\\art.tga\n"};
  // The image must exist and be readable, so that its 8 x 8 size against the 64 x 64 primary is
  // what fails the load.
  ASSERT_TRUE(m_folder.WriteFile("sub/images/small.tga", TgaBytes(Solid(8, 8, 0xFFFFFFFF))));
  for (const char* description : bad) {
    TestTexture texture;
    Zun::Options options("");
    EXPECT_EQ(Load(texture, options, description), 1) << description;
    EXPECT_FALSE(texture.GetLoadError().IsEmpty()) << description;
    // Only the two climbing descriptions contain "..". Comparing the two booleans checks both
    // directions: those two must give the folder message, and the other failures must not.
    const bool climbs = std::string(description).find("..") != std::string::npos;
    EXPECT_EQ(std::string(texture.GetLoadError().c_str()).find("is not a file of the description's folder") !=
                  std::string::npos,
              climbs)
        << texture.GetLoadError().c_str();
  }
  // An option value that does not read fails too.
  TestTexture texture;
  // The description is a good one, so the failure can only come from the option.
  Zun::Options options("-Tile=diagonal");
  EXPECT_EQ(Load(texture, options, "Primary=images/art.tga\n"), 1);
}

// Binary mode keeps line endings untranslated, so the comparison is byte for byte. A file that
// cannot be opened gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(TextureCompilerSaveTest, WritesTheGoldenFile) {
  // A 4 x 4 opaque gradient with mips: uncompressed (small), three levels.
  Zun::Bitmap image(4, 4);
  // Red rises with x and green with y through 0, 64, 128 and 192, so swapped axes or channels
  // would change the bytes. Blue stays at 7.
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x)
      image.Row(y)[x] = Zun::MakeColour(static_cast<uint8_t>(x * 64), static_cast<uint8_t>(y * 64), 7, 255);
  image.SetFormat(Zun::Bitmap::kFormatNoAlpha);
  TestTexture texture;
  Zun::Options options("-Compression=auto -AutoMip=yes");
  texture.AddSlice(image);
  texture.ReadOptions(options);
  // Hint 0 marks the texture as opaque, which together with the small size gives format 3 in the
  // saved file.
  texture.SetAlphaHint(0);
  ZunTest::ScopedTempFolder folder;
  const std::string path = folder.Join("gradient.texture");
  ASSERT_TRUE(texture.SaveToFile(Zun::FilePath(path.c_str()), nullptr));
  EXPECT_EQ(ReadAll(path),
            ReadAll(std::string(KORVEX_TEST_SOURCE_DIR) + "/tests/fixtures/textures/gradient-4x4.texture"));
  // Only the texture is left: no temporary.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), std::filesystem::directory_iterator()),
            1);
}

TEST(TextureCompilerSaveTest, AnOutputThatCannotBeMadeIsAFailure) {
  ZunTest::ScopedTempFolder folder;
  // A folder with something in it cannot be replaced by a file, so saving to "taken" must fail.
  ASSERT_TRUE(folder.WriteFile("taken/inside", "x"));
  // The two entry points fail for different reasons: SaveToFile meets a folder under the output's
  // name, and CompressAndSave is given a parent folder that does not exist.
  for (bool viaCompressAndSave : {false, true}) {
    TestTexture texture;
    Zun::Options options("-Compression=auto");
    texture.AddSlice(Solid(8, 8, 0xFF336699));
    texture.ReadOptions(options);
    const std::string path = folder.Join(viaCompressAndSave ? "nofolder/out.texture" : "taken");
    const bool ok = viaCompressAndSave ? texture.CompressAndSave(Zun::PString(), path.c_str(), false)
                                       : texture.SaveToFile(Zun::FilePath(path.c_str()), nullptr);
    EXPECT_FALSE(ok) << path;
    EXPECT_FALSE(texture.GetLastError().IsEmpty());
  }
  // A failed save must neither remove the folder in its way nor create the missing parent.
  EXPECT_TRUE(std::filesystem::is_directory(folder.Join("taken")));
  EXPECT_FALSE(std::filesystem::exists(folder.Join("nofolder")));
}

}  // namespace
