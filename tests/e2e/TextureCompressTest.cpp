// Texture conversion end to end: the real tool converts folders of texture
// descriptions, through compresstexture and as the daemon's command host;
// each output is turned into DDS by texture2dds and checked by the texture
// library's own DDS tools (nvddsinfo, nvdecompress), an independent reader
// of the result.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/zun/standard/BitmapFile.h"
#include "tests/daemon/KadTestClient.h"
#include "tests/e2e/HostClient.h"
#include "tests/e2e/CommandRows.h"
#include "tests/e2e/InstallationRoot.h"
#include "tests/e2e/PrivateMounts.h"
#include "tests/support/Fixture.h"
#include "tests/support/Noise.h"

namespace {

namespace fs = std::filesystem;

const char* const kDDSInfo = "/usr/bin/nvddsinfo";
const char* const kDecompress = "/usr/bin/nvdecompress";
const char* const kCompress = "/usr/bin/nvcompress";

// What a decoded texture must keep of its source's alpha.
enum class AlphaCheck {
  kNone,    // opaque: colour only
  kMask,    // a transparent source pixel must come out transparent, any other opaque
  kSmooth,  // alpha compared as a fourth channel
};

struct Expected {
  const char* name;
  const char* image;  // the source image, without ".png"
  uint32_t size;
  uint32_t mips;
  const char* pixelFormat;  // a line nvddsinfo prints
  AlphaCheck alpha;
  const char* reference;  // nvcompress's format option for the same image, or null
  int bound = 8;          // how far a decoded byte may be from its source
};

// A steep ramp takes every colour block to the end of what four colours can
// follow: each one's worst pixel is some way off, but none as far as a
// mis-indexed block leaves it.
constexpr int kSteepBound = 32;

// The library's own tool is no reference for the smooth ramp: its DXT1
// encoder puts black pixels into it.
const Expected kTextures[] = {
    {"masked", "masked", 64, 1, "FourCC: 'DXT1'", AlphaCheck::kMask, "-bc1a"},
    {"opaque", "opaque", 256, 9, "FourCC: 'DXT1'", AlphaCheck::kNone, "-bc1"},
    {"odd", "odd", 130, 1, "Bit count: 32", AlphaCheck::kNone, nullptr},
    {"smooth", "smooth", 64, 1, "FourCC: 'DXT1'", AlphaCheck::kNone, nullptr},
    {"soft3", "soft", 64, 1, "FourCC: 'DXT3'", AlphaCheck::kSmooth, "-bc2"},
    {"soft5", "soft", 64, 1, "FourCC: 'DXT5'", AlphaCheck::kSmooth, "-bc3"},
    {"steep1", "steep", 64, 1, "FourCC: 'DXT1'", AlphaCheck::kNone, nullptr, kSteepBound},
    {"steep3", "steep", 64, 1, "FourCC: 'DXT3'", AlphaCheck::kNone, nullptr, kSteepBound},
    {"steep5", "steep", 64, 1, "FourCC: 'DXT5'", AlphaCheck::kNone, nullptr, kSteepBound},
};

uint32_t Field(const std::string& text, const char* name) {
  std::smatch m;
  const std::regex re(std::string(name) + ": ([0-9]+)");
  return std::regex_search(text, m, re) ? static_cast<uint32_t>(std::stoul(m[1])) : 0;
}

Zun::Bitmap Decode(const std::string& path) {
  Zun::Bitmap image;
  Zun::String error;
  EXPECT_TRUE(Zun::BitmapFile::Load(Zun::FilePath(path.c_str()), image, error)) << error.c_str();
  return image;
}

// The largest difference of a colour byte between the images (and of the
// alpha byte, for a smooth alpha); with a mask, a transparent source pixel
// must come out transparent and any other opaque.
int WorstError(const Zun::Bitmap& source, const Zun::Bitmap& result, AlphaCheck alpha) {
  EXPECT_EQ(result.Width(), source.Width());
  EXPECT_EQ(result.Height(), source.Height());
  if (result.Width() != source.Width() || result.Height() != source.Height()) return 255;
  int worst = 0;
  for (uint32_t y = 0; y < source.Height(); ++y)
    for (uint32_t x = 0; x < source.Width(); ++x) {
      const uint32_t want = source.Row(y)[x], got = result.Row(y)[x];
      if (alpha == AlphaCheck::kMask) {
        EXPECT_EQ(Zun::ColourAlpha(got), Zun::ColourAlpha(want) == 0 ? 0 : 255) << x << "," << y;
        if (Zun::ColourAlpha(want) == 0) continue;
      }
      for (int shift : {0, 8, 16, 24}) {
        if (shift == 24 && alpha != AlphaCheck::kSmooth) continue;
        worst = std::max(worst,
                         std::abs(static_cast<int>((want >> shift) & 0xFF) - static_cast<int>((got >> shift) & 0xFF)));
      }
    }
  return worst;
}

// The converted texture of folder/name: a DDS of the expected size, mip count
// and format whose pixels are within 8 of the source (or no worse than the
// library's own tool on the same image).
void CheckOutput(const std::string& folder, const Expected& e) {
  SCOPED_TRACE(e.name);
  const std::string base = folder + "/" + e.name;
  // The description keeps its own name.
  EXPECT_TRUE(fs::exists(base + ".texture.txt"));
  EXPECT_FALSE(fs::exists(base + ".convert-tex.txt"));
  ProcessResult dds = RunProcess(KORVEX_TEXTURE2DDS, {base + ".texture", base + ".dds"});
  ASSERT_EQ(dds.exitCode, 0) << dds.err;
  ProcessResult info = RunProcess(kDDSInfo, {base + ".dds"});
  ASSERT_EQ(info.exitCode, 0) << info.out << info.err;
  EXPECT_EQ(Field(info.out, "Width"), e.size);
  EXPECT_EQ(Field(info.out, "Height"), e.size);
  EXPECT_EQ(Field(info.out, "Mipmap count"), e.mips);
  EXPECT_NE(info.out.find(e.pixelFormat), std::string::npos) << info.out;

  ProcessResult decompressed = RunProcess(kDecompress, {base + ".dds"});
  ASSERT_EQ(decompressed.exitCode, 0) << decompressed.out << decompressed.err;
  const std::string image = folder + "/" + e.image + ".png";
  const Zun::Bitmap source = Decode(image);
  const int worst = WorstError(source, Decode(base + ".tga"), e.alpha);
  // Within the row's bound of the source, or no worse than the library's
  // own tool on the same image (its DXT1a blocks on a gradient come out up
  // to 10 off).
  int allowed = e.bound;
  if (e.reference) {
    const std::string reference = base + "-reference";
    ASSERT_EQ(RunProcess(kCompress, {e.reference, "-nomips", image, reference + ".dds"}).exitCode, 0);
    ASSERT_EQ(RunProcess(kDecompress, {reference + ".dds"}).exitCode, 0);
    allowed = std::max(allowed, WorstError(source, Decode(reference + ".tga"), e.alpha));
  }
  EXPECT_LE(worst, allowed) << "the library's own tool: " << allowed;
}

// The warning for the fixture image "odd" (130 x 130) of folder: converted,
// but its size is one the validator refuses.
std::string OddSizeWarning(const std::string& folder) {
  return "! <NULL> : The size of the image '" + folder +
         "/odd.png' (130x130) is not a power of two; validation will refuse it.\n";
}

class TextureCompressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kDDSInfo) || !fs::exists(kDecompress) || !fs::exists(kCompress))
      FAIL() << "libnvtt-bin is not installed (cmake/setup.sh installs it)";
    for (const char* file : {"masked.png", "masked.texture.txt", "opaque.png", "opaque.texture.txt", "odd.png",
                             "odd.texture.txt", "smooth.png", "smooth.texture.txt", "soft.png", "soft3.texture.txt",
                             "soft5.texture.txt", "steep.png", "steep1.texture.txt", "steep3.texture.txt",
                             "steep5.texture.txt"})
      ASSERT_TRUE(
          m_root.WriteFile(std::string("UserData/local/art/") + file, ReadFixture(std::string("textures/") + file)));
  }
  InstallationRoot m_root;
};

TEST_F(TextureCompressTest, ConvertsEveryDescriptionInAFolder) {
  const std::string folder = m_root.Join("UserData/local/art");
  ProcessResult r = m_root.Run({"compresstexture", folder});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, OddSizeWarning(folder) + "OK (0 Errors, 1 Warnings)\n");
  for (const Expected& e : kTextures) CheckOutput(folder, e);
}

// Links to folders are not walked (a package leaves them out too): two
// links back to the folder itself would otherwise make the walk go on for
// ever, each level doubling the folders to list.
TEST_F(TextureCompressTest, LinkedFoldersAreNotWalked) {
  const std::string folder = m_root.Join("UserData/local/art");
  fs::create_directory_symlink(".", folder + "/again");
  fs::create_directory_symlink("..", folder + "/up");
  ProcessOptions options;
  options.timeoutMs = 20000;
  ProcessResult r = m_root.Run({"compresstexture", folder}, options);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, OddSizeWarning(folder) + "OK (0 Errors, 1 Warnings)\n");
  for (const Expected& e : kTextures) EXPECT_TRUE(fs::exists(folder + "/" + e.name + ".texture")) << e.name;
}

TEST_F(TextureCompressTest, AnOutputThatCannotBeWrittenFailsWithTheFileName) {
  const std::string folder = m_root.Join("UserData/local/art");
  // A folder stands where the texture file of "odd" would go.
  fs::create_directories(folder + "/odd.texture");
  ProcessResult r = m_root.Run({"compresstexture", folder});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_NE(r.out.find("- <NULL> : Unable to write output file '" + folder + "/odd.texture'"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("OK (1 Errors, 1 Warnings)"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(folder + "/odd.texture.txt"));
  EXPECT_TRUE(fs::exists(folder + "/opaque.texture"));
}

// Images cut short fail their descriptions as damaged; nothing is made of
// them and each description keeps its name.
TEST_F(TextureCompressTest, ImagesCutShortAreRefusedAsDamaged) {
  const std::string folder = m_root.Join("UserData/local/cut");
  for (const char* image : {"cut.tga", "cut.bmp"}) {
    ASSERT_TRUE(m_root.WriteFile(std::string("UserData/local/cut/") + image, ReadFixture(std::string("textures/") + image)));
    ASSERT_TRUE(m_root.WriteFile(std::string("UserData/local/cut/") + image + ".texture.txt",
                                 std::string("Primary=") + image + "\n"));
  }
  // A header alone that claims 3000 x 3000 pixels.
  std::string header(18, '\0');
  header[2] = 2;
  header[12] = header[14] = static_cast<char>(3000 & 0xFF);
  header[13] = header[15] = static_cast<char>(3000 >> 8);
  header[16] = 24;
  ASSERT_TRUE(m_root.WriteFile("UserData/local/cut/header.tga", header));
  ASSERT_TRUE(m_root.WriteFile("UserData/local/cut/header.texture.txt", "Primary=header.tga\n"));
  ProcessResult r = m_root.Run({"compresstexture", folder});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_NE(r.out.find("OK (3 Errors, 0 Warnings)"), std::string::npos) << r.out;
  for (const char* name : {"cut.tga", "cut.bmp", "header"}) {
    SCOPED_TRACE(name);
    const std::string description = folder + "/" + name + ".texture.txt";
    EXPECT_NE(r.out.find("The texture '" + description + "' cannot be loaded."), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(description));
    EXPECT_FALSE(fs::exists(folder + "/" + name + ".texture"));
  }
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
  size_t damaged = 0;
  for (size_t at = r.out.find("damaged image data ("); at != std::string::npos;
       at = r.out.find("damaged image data (", at + 1))
    ++damaged;
  EXPECT_EQ(damaged, 3u) << r.out;
}

// A BMP may store its rows top-down (a negative height): it converts to the
// same texture as the same picture stored bottom-up.
TEST_F(TextureCompressTest, ABmpStoredTopDownConvertsTheRightWayUp) {
  const std::string folder = m_root.Join("UserData/local/bmp");
  const int side = 8;
  auto bmp = [&](bool topDown) {
    std::string s(54, '\0');
    auto put32 = [&s](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    s[0] = 'B';
    s[1] = 'M';
    put32(2, 54 + side * side * 3);
    put32(10, 54);
    put32(14, 40);
    put32(18, side);
    put32(22, topDown ? static_cast<uint32_t>(-side) : side);
    s[26] = 1;
    s[28] = 24;
    // Picture row y (0 at the top) is bright on the left and dark below.
    for (int stored = 0; stored < side; ++stored) {
      const int y = topDown ? stored : side - 1 - stored;
      for (int x = 0; x < side; ++x) s += std::string(3, static_cast<char>(255 - 30 * y - 2 * x));
    }
    return s;
  };
  for (const bool topDown : {false, true}) {
    const std::string name = topDown ? "down" : "up";
    ASSERT_TRUE(m_root.WriteFile("UserData/local/bmp/" + name + ".bmp", bmp(topDown)));
    ASSERT_TRUE(m_root.WriteFile("UserData/local/bmp/" + name + ".texture.txt", "Primary=" + name + ".bmp\n"));
  }
  ProcessResult r = m_root.Run({"compresstexture", folder});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, "OK (0 Errors, 0 Warnings)\n");
  ASSERT_TRUE(fs::exists(folder + "/up.texture"));
  EXPECT_EQ(m_root.ReadFile("UserData/local/bmp/down.texture"), m_root.ReadFile("UserData/local/bmp/up.texture"));
}

// A TGA may store its rows right to left, and a description may begin with
// a UTF-8 byte-order mark: each converts to the same texture as the plain
// form of the same picture and description.
TEST_F(TextureCompressTest, ATgaStoredRightToLeftAndADescriptionWithAMarkConvertAsTheirPlainForms) {
  const std::string folder = m_root.Join("UserData/local/forms");
  auto tga = [](bool rightToLeft) {
    const int side = 8;
    std::string s(18, '\0');
    s[2] = 2;
    s[12] = s[14] = side;
    s[16] = 24;
    if (rightToLeft) s[17] = 0x10;
    // Picture row y (from the bottom), column x: bright on the left.
    for (int y = 0; y < side; ++y)
      for (int stored = 0; stored < side; ++stored) {
        const int x = rightToLeft ? side - 1 - stored : stored;
        s += std::string(3, static_cast<char>(250 - 30 * x - 2 * y));
      }
    return s;
  };
  ASSERT_TRUE(m_root.WriteFile("UserData/local/forms/left.tga", tga(false)));
  ASSERT_TRUE(m_root.WriteFile("UserData/local/forms/right.tga", tga(true)));
  ASSERT_TRUE(m_root.WriteFile("UserData/local/forms/left.texture.txt", "Primary=left.tga\n"));
  ASSERT_TRUE(m_root.WriteFile("UserData/local/forms/right.texture.txt", "Primary=right.tga\n"));
  ASSERT_TRUE(m_root.WriteFile("UserData/local/forms/marked.texture.txt", "\xEF\xBB\xBFPrimary=left.tga\n"));
  ProcessResult r = m_root.Run({"compresstexture", folder});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, "OK (0 Errors, 0 Warnings)\n");
  const std::string left = m_root.ReadFile("UserData/local/forms/left.texture");
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(m_root.ReadFile("UserData/local/forms/right.texture"), left);
  EXPECT_EQ(m_root.ReadFile("UserData/local/forms/marked.texture"), left);
}

// A JPEG cut short is refused for being cut short.
TEST_F(TextureCompressTest, ACutJpegIsRefusedAsCutShort) {
  const std::string folder = m_root.Join("UserData/local/cut");
  const std::string jpeg = ReadFixture("textures/small.jpg");
  ASSERT_TRUE(m_root.WriteFile("UserData/local/cut/half.jpg", jpeg.substr(0, jpeg.size() / 2)));
  ASSERT_TRUE(m_root.WriteFile("UserData/local/cut/half.texture.txt", "Primary=half.jpg\n"));
  ProcessResult r = m_root.Run({"compresstexture", folder});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_NE(r.out.find("half.jpg': damaged image data (the file is cut short))"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("png"), std::string::npos) << r.out;
}

// A disk that fills up while the texture is written: the message gives the
// system's reason, and the description keeps its name. The content folder
// is a small file system of its own, in a mount namespace of the run's own.
TEST_F(TextureCompressTest, AFullDiskIsReportedWithItsReason) {
  if (RunProcess("/usr/bin/unshare", {"-rm", "true"}).exitCode != 0)
    GTEST_SKIP() << "no mount namespace for an unprivileged run";
  const std::string folder = m_root.Join("UserData/local/full");
  const std::string source = m_root.Join("UserData/local/art");
  fs::create_directories(folder);
  // Room for the description and its image, none for a 256 x 256 texture.
  const std::string script = "mount -t tmpfs -o size=16k tmpfs '" + folder + "' && cp '" + source +
                             "/opaque.png' '" + source + "/opaque.texture.txt' '" + folder + "' && '" +
                             m_root.Join("bin/KorvexUtil") + "' compresstexture '" + folder +
                             "'; echo status=$?; ls '" + folder + "'";
  ProcessOptions options;
  options.workingDir = m_root.Join("bin");
  ProcessResult r = RunProcess("/usr/bin/unshare", {"-rm", "/bin/sh", "-c", script}, options);
  EXPECT_NE(r.out.find("- <NULL> : Unable to write output file '" + folder + "/opaque.texture' (cannot write '" +
                       folder + "/opaque.texture': No space left on device)"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_NE(r.out.find("status=255\nopaque.png\nopaque.texture.txt\n"), std::string::npos) << r.out;
}

// The reason of a failed load names the description as the user finds it,
// not by the conversion name it had while it loaded.
TEST_F(TextureCompressTest, ABadDescriptionIsNamedByItsOwnName) {
  const std::string folder = m_root.Join("UserData/local/art");
  ASSERT_TRUE(m_root.WriteFile("UserData/local/art/bad.texture.txt", "Primary=opaque.png\nbroken\n"));
  ProcessResult r = m_root.Run({"compresstexture", folder});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_NE(r.out.find("The texture '" + folder + "/bad.texture.txt' cannot be loaded. ('" + folder +
                       "/bad.texture.txt' line 2: expected Key=value)"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("convert-tex"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(folder + "/bad.texture.txt"));
}

// Two descriptions whose names differ only in case share one conversion
// name: the second cannot take it and says so, and leaves its old texture;
// the first converts and gets its own name back, run after run.
TEST_F(TextureCompressTest, DescriptionsWhoseNamesDifferInCaseEachKeepTheirName) {
  const std::string folder = m_root.Join("UserData/local/case");
  ASSERT_TRUE(m_root.WriteFile("UserData/local/case/opaque.png", ReadFixture("textures/opaque.png")));
  for (const char* name : {"wall.texture.txt", "wall.Texture.txt"})
    ASSERT_TRUE(m_root.WriteFile(std::string("UserData/local/case/") + name, "Primary=opaque.png\n"));
  ASSERT_TRUE(m_root.WriteFile("UserData/local/case/wall.texture", "the lower-case one's old texture"));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ProcessResult r = m_root.Run({"compresstexture", folder});
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, "- <NULL> : Unable to rename file '" + folder + "/wall.texture.txt' in subst 'local'\n" +
                         "OK (1 Errors, 0 Warnings)\n");
    EXPECT_TRUE(fs::exists(folder + "/wall.texture.txt"));
    EXPECT_TRUE(fs::exists(folder + "/wall.Texture.txt"));
    EXPECT_FALSE(fs::exists(folder + "/wall.convert-tex.txt"));
    EXPECT_GT(fs::file_size(folder + "/wall.Texture"), 1000u);
    std::ifstream old(folder + "/wall.texture");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "the lower-case one's old texture");
  }
}

TEST_F(TextureCompressTest, FoldersThatCannotBeSearchedOrLieOutsideTheInstallationFail) {
  const std::string missing = m_root.Join("UserData/local/none");
  ProcessResult r = m_root.Run({"compresstexture", missing});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_NE(r.out.find("Unable to search path: '" + missing + "'"), std::string::npos) << r.out;

  ZunTest::ScopedTempFolder outside;
  ASSERT_TRUE(outside.WriteFile("odd.texture.txt", ReadFixture("textures/odd.texture.txt")));
  ASSERT_TRUE(outside.WriteFile("odd.png", ReadFixture("textures/odd.png")));
  r = m_root.Run({"compresstexture", outside.Path()});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, "- <NULL> : Unable to determine relative path for '" + outside.Path() +
                       "'\nOK (1 Errors, 0 Warnings)\n");
  EXPECT_FALSE(fs::exists(outside.Join("odd.texture")));
}

// The file system's root holds the installation: the walk goes down to its
// content alone, and converts that.
TEST_F(TextureCompressTest, TheFileSystemsRootConvertsTheInstallationsContentAlone) {
  ZunTest::ScopedTempFolder outside;
  ASSERT_TRUE(outside.WriteFile("odd.texture.txt", ReadFixture("textures/odd.texture.txt")));
  ASSERT_TRUE(outside.WriteFile("odd.png", ReadFixture("textures/odd.png")));
  ProcessResult r = m_root.Run({"compresstexture", "/"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, OddSizeWarning(m_root.Join("UserData/local/art")) + "OK (0 Errors, 1 Warnings)\n");
  for (const Expected& e : kTextures) EXPECT_TRUE(fs::exists(m_root.Join("UserData/local/art/") + e.name + ".texture"));
  EXPECT_FALSE(fs::exists(outside.Join("odd.texture")));
}

// An uncompressed TGA of side x side pixels that compresses slowly: no two
// blocks alike.
std::string NoisyTga(int side, int seed) {
  std::string tga(18, '\0');
  tga[2] = 2;
  tga[12] = tga[14] = static_cast<char>(side & 0xFF);
  tga[13] = tga[15] = static_cast<char>(side >> 8);
  tga[16] = 24;
  return tga + TestNoise::Bytes(static_cast<size_t>(side) * side * 3, static_cast<uint64_t>(seed));
}

// Whatever ends a conversion midway, every description has its own name
// again, no temporary is left, and each texture is the old one or a whole
// new one: none is lost. The signal comes once the first description has
// taken its conversion name.
TEST_F(TextureCompressTest, ASignalMidwayLeavesEveryDescriptionAndTexture) {
  const int kDescriptions = 12;
  const std::string folder = m_root.Join("UserData/local/big");
  for (int i = 0; i < kDescriptions; ++i) {
    const std::string name = "UserData/local/big/p" + std::to_string(i);
    ASSERT_TRUE(m_root.WriteFile(name + ".tga", NoisyTga(1024, i)));
    ASSERT_TRUE(m_root.WriteFile(name + ".texture.txt", "Primary=p" + std::to_string(i) + ".tga\n"));
  }
  for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signalNumber);
    for (int i = 0; i < kDescriptions; ++i)
      ASSERT_TRUE(m_root.WriteFile("UserData/local/big/p" + std::to_string(i) + ".texture", "old texture"));
    std::atomic<int> pid{0};
    ProcessOptions options;
    options.started = [&](int child) { pid = child; };
    ProcessResult r;
    std::thread run([&] { r = m_root.Run({"compresstexture", folder}, options); });
    bool begun = false;
    for (int waited = 0; waited < 120000 && !begun; waited += 5) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(folder, error))
        begun = begun || entry.path().filename().string().find(".convert-tex.txt") != std::string::npos;
    }
    if (pid != 0) kill(pid, signalNumber);
    run.join();
    ASSERT_TRUE(begun) << r.out << r.err;
    EXPECT_EQ(r.signal, signalNumber) << r.out << r.err;
    int converted = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name.find("convert-tex") == std::string::npos && name[0] != '~') << name;
    }
    for (int i = 0; i < kDescriptions; ++i) {
      const std::string name = "UserData/local/big/p" + std::to_string(i);
      EXPECT_TRUE(fs::exists(m_root.Join(name + ".texture.txt"))) << i;
      const std::string texture = m_root.ReadFile(name + ".texture");
      if (texture == "old texture") continue;
      ++converted;
      // A whole texture: its form's size counts every byte after it, and
      // 1024 x 1024 pixels take at least half a megabyte of DXT1 blocks.
      ASSERT_GT(texture.size(), 1024u * 1024 / 2) << i;
      EXPECT_EQ(texture.substr(0, 4), "ZURF") << i;
      uint32_t size = 0;
      for (int b = 3; b >= 0; --b) size = size << 8 | static_cast<uint8_t>(texture[4 + b]);
      EXPECT_EQ(size, texture.size() - 8) << i;
    }
    EXPECT_LT(converted, kDescriptions);
  }
  // Nothing is stranded: the next run converts every description (twelve
  // large ones, which a busy machine takes its time over).
  ProcessOptions patient;
  patient.timeoutMs = 600000;
  ProcessResult r = m_root.Run({"compresstexture", folder}, patient);
  EXPECT_EQ(r.out, "OK (0 Errors, 0 Warnings)\n");
  for (int i = 0; i < kDescriptions; ++i)
    EXPECT_NE(m_root.ReadFile("UserData/local/big/p" + std::to_string(i) + ".texture"), "old texture") << i;
}

// A run killed outright (kill -9) once descriptions carry their conversion
// names strands them there, and may leave a save half written. The next
// run gives every description its name back and converts it, and removes
// the killed run's save: nothing is left under a name of the run's own.
TEST_F(TextureCompressTest, AKillOutrightLeavesNothingTheNextRunDoesNotMend) {
  const int kDescriptions = 12;
  const std::string folder = m_root.Join("UserData/local/big");
  for (int i = 0; i < kDescriptions; ++i) {
    const std::string name = "UserData/local/big/t" + std::to_string(i);
    ASSERT_TRUE(m_root.WriteFile(name + ".tga", NoisyTga(1024, i)));
    ASSERT_TRUE(m_root.WriteFile(name + ".texture.txt", "Primary=t" + std::to_string(i) + ".tga\n"));
    ASSERT_TRUE(m_root.WriteFile(name + ".texture", "old texture"));
  }
  const auto stranded = [&] {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".convert-tex.txt") != std::string::npos || name[0] == '~') names.push_back(name);
    }
    return names;
  };
  std::atomic<int> pid{0};
  ProcessOptions options;
  options.started = [&](int child) { pid = child; };
  ProcessResult killed;
  std::thread run([&] { killed = m_root.Run({"compresstexture", folder}, options); });
  bool begun = false;
  for (int waited = 0; waited < 120000 && !begun; waited += 5) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    begun = !stranded().empty();
  }
  if (pid != 0) kill(pid, SIGKILL);
  run.join();
  ASSERT_TRUE(begun) << killed.out << killed.err;
  ASSERT_EQ(killed.signal, SIGKILL) << killed.out << killed.err;
  // A save the killed run had under way, as it would have named it.
  ASSERT_TRUE(m_root.WriteFile("UserData/local/big/~t0.texture." + std::to_string(pid.load()) + "-7.save", "half"));

  ProcessOptions patient;
  patient.timeoutMs = 600000;
  const ProcessResult r = m_root.Run({"compresstexture", folder}, patient);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "OK (0 Errors, 0 Warnings)\n");
  EXPECT_EQ(stranded(), std::vector<std::string>());
  for (int i = 0; i < kDescriptions; ++i) {
    const std::string name = "UserData/local/big/t" + std::to_string(i);
    EXPECT_TRUE(fs::exists(m_root.Join(name + ".texture.txt"))) << i;
    EXPECT_EQ(m_root.ReadFile(name + ".texture").substr(0, 4), "ZURF") << i;
  }
}

// A description stranded under its conversion name by a run that was
// killed outright, with the description back beside it: the conversion
// says which file stands in the way, and keeps the old texture.
TEST_F(TextureCompressTest, ALeftoverConversionNameIsNamedAsTheFileToRemove) {
  const std::string folder = m_root.Join("UserData/local/art");
  ASSERT_TRUE(m_root.WriteFile("UserData/local/art/opaque.convert-tex.txt", "Primary=opaque.png\n"));
  ASSERT_TRUE(m_root.WriteFile("UserData/local/art/opaque.texture", "old texture"));
  ProcessResult r = m_root.Run({"compresstexture", folder});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, OddSizeWarning(folder) + "- <NULL> : Unable to rename file '" + folder +
                       "/opaque.texture.txt' in subst 'local' (remove '" + folder +
                       "/opaque.convert-tex.txt', which stands in its way)\nOK (1 Errors, 1 Warnings)\n");
  EXPECT_EQ(m_root.ReadFile("UserData/local/art/opaque.texture"), "old texture");
  EXPECT_TRUE(fs::exists(folder + "/opaque.texture.txt"));
  EXPECT_TRUE(fs::exists(folder + "/masked.texture"));
}

// Two conversions at once through the command host: the second command
// arrives while the first one's jobs compress. Each answer is its own
// command's, and every output is whole.
TEST_F(TextureCompressTest, TwoConversionsAtOnceThroughTheCommandHost) {
  ASSERT_NE(m_root.StartDaemon("--test-ops"), 0u);
  const std::string art = m_root.Join("UserData/local/art");
  const std::string other = m_root.Join("UserData/local/other");
  fs::create_directories(other);
  for (const char* name : {"masked", "odd"})
    for (const char* extension : {".png", ".texture.txt"})
      fs::rename(art + "/" + name + extension, other + "/" + name + extension);
  ASSERT_TRUE(m_root.WriteFile("UserData/local/art/broken.texture.txt", "Primary=missing.png\n"));

  ProcessResult hostRun;
  std::thread host([&] { hostRun = m_root.Run({"kadcommandhost"}); });
  e2e::HostClient first, second;
  const bool opened = first.Open(m_root.DaemonPort(), m_root.DatabasePath()) &&
                      second.Open(m_root.DaemonPort(), m_root.DatabasePath());
  const bool registered = opened && first.WaitForHost();
  e2e::Relay artAnswer, otherAnswer;
  if (registered) {
    // The folder of art by its content set, the other by its full path.
    std::thread sender(
        [&] { artAnswer = first.Send(KadTest::Writer().U32(1).PStr("local").Str("art").Bytes()); });
    otherAnswer = second.Send(KadTest::Writer().U32(1).PStr("").Str(other).Bytes());
    sender.join();
  }
  if (opened) first.CloseDaemon();
  host.join();
  ASSERT_TRUE(registered) << hostRun.out << hostRun.err;
  EXPECT_EQ(hostRun.exitCode, 0) << hostRun.out << hostRun.err;

  ASSERT_TRUE(artAnswer.answered);
  KadTest::Reader artReader(artAnswer.answer);
  const std::vector<std::string> artLog = e2e::ReadLog(artReader);
  ASSERT_EQ(artLog.size(), 1u);
  EXPECT_NE(artLog[0].find("broken.texture.txt"), std::string::npos) << artLog[0];
  EXPECT_NE(artLog[0].find("missing.png"), std::string::npos) << artLog[0];
  EXPECT_EQ(artReader.U32(), 0u);
  EXPECT_TRUE(artReader.AtEnd());

  ASSERT_TRUE(otherAnswer.answered);
  KadTest::Reader otherReader(otherAnswer.answer);
  EXPECT_EQ(e2e::ReadLog(otherReader),
            std::vector<std::string>{"The size of the image '" + other +
                                     "/odd.png' (130x130) is not a power of two; validation will refuse it."});
  EXPECT_EQ(otherReader.U32(), 2u);
  EXPECT_TRUE(otherReader.AtEnd());

  CheckOutput(art, kTextures[1]);
  CheckOutput(other, kTextures[0]);
  CheckOutput(other, kTextures[2]);
  EXPECT_TRUE(fs::exists(art + "/broken.texture.txt"));
  EXPECT_FALSE(fs::exists(art + "/broken.texture"));
}

}  // namespace

// A texture is the same bytes in every run: converted on one worker (one
// core) or on several, alone or beside others, first in its run or after
// others. Each image is named by several descriptions, which the workers
// start side by side; the large image is compressed in bands, taken by
// whichever worker is idle. DXT1 is left out: the library's fit of a DXT1
// block depends on where its thread's memory lies (docs/textures.md).
TEST_F(TextureCompressTest, TheSameImageConvertsToTheSameBytesOnOneWorkerAndOnSeveral) {
  const std::string folder = m_root.Join("UserData/local/same");
  ASSERT_TRUE(m_root.WriteFile("UserData/local/same/noise.tga", NoisyTga(1024, 7)));
  ASSERT_TRUE(m_root.WriteFile("UserData/local/same/masked.png", ReadFixture("textures/masked.png")));
  const struct {
    const char* name;
    const char* description;
    int copies;
  } images[] = {
      {"ramp5-", "Primary=masked.png\nCompression=dxt5\n", 8},
      {"ramp3-", "Primary=masked.png\nCompression=dxt3\n", 8},
      {"noise5-", "Primary=noise.tga\nCompression=dxt5\n", 2},
      {"noise3-", "Primary=noise.tga\nCompression=dxt3\n", 2},
  };
  for (const auto& image : images)
    for (int i = 0; i < image.copies; ++i)
      ASSERT_TRUE(m_root.WriteFile("UserData/local/same/" + std::string(image.name) + std::to_string(i) + ".texture.txt",
                                   image.description));
  std::map<std::string, std::string> first;
  for (const bool oneCore : {true, false}) {
    SCOPED_TRACE(oneCore ? "one worker" : "several workers");
    ProcessOptions patient;
    patient.timeoutMs = 600000;
    const std::string program = m_root.Join("bin/KorvexUtil");
    const ProcessResult r = oneCore
                                ? RunProcess("/usr/bin/taskset", {"-c", "0", program, "compresstexture", folder}, patient)
                                : RunProcess(program, {"compresstexture", folder}, patient);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const auto& image : images)
      for (int i = 0; i < image.copies; ++i) {
        const std::string name = image.name + std::to_string(i);
        SCOPED_TRACE(name);
        const std::string texture = m_root.ReadFile("UserData/local/same/" + name + ".texture");
        ASSERT_FALSE(texture.empty());
        const auto earlier = first.emplace(image.name, texture).first;
        EXPECT_TRUE(texture == earlier->second) << "differs from the first conversion of its image";
      }
  }
}

// An image the decoder cannot take, and a description that cannot take its
// conversion name, each say why. The PNG rows give the reasons the same
// faults in a TGA, BMP or JPEG give.
TEST_F(TextureCompressTest, ImagesAndFoldersThatCannotBeConvertedSayWhy) {
  const std::string png = ReadFixture("textures/masked.png");
  // A signature and a header chunk that claims 100000 x 100000 pixels,
  // with an image chunk and an end chunk (their checksums are not read).
  std::string huge("\x89PNG\r\n\x1a\n", 8);
  auto chunk = [&huge](const char* type, const std::string& body) {
    for (int shift = 24; shift >= 0; shift -= 8) huge.push_back(static_cast<char>(body.size() >> shift));
    huge.append(type, 4).append(body).append(4, '\0');
  };
  std::string header;
  for (int side = 0; side < 2; ++side)
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<char>(100000u >> shift));
  header.append("\x08\x02\x00\x00\x00", 5);
  chunk("IHDR", header);
  chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
  chunk("IEND", "");
  const struct {
    const char* folder;
    std::string image;  // written as image.png
    const char* reason;
  } images[] = {
      {"cutpng", png.substr(0, png.size() / 2), "damaged image data (the file is cut short)"},
      {"cutpngheader", png.substr(0, 20), "damaged image data (the file is cut short)"},
      {"hugepng", huge, "image size is beyond the limits"},
  };
  std::vector<e2e::Row> rows;
  for (const auto& image : images) {
    const std::string folder = std::string("UserData/local/") + image.folder;
    ASSERT_TRUE(m_root.WriteFile(folder + "/image.png", image.image));
    ASSERT_TRUE(m_root.WriteFile(folder + "/image.texture.txt", "Primary=image.png\n"));
    rows.push_back({{"compresstexture", m_root.Join(folder)},
                    255,
                    e2e::Error("The texture '" + m_root.Join(folder) + "/image.texture.txt' cannot be loaded. ('" +
                               m_root.Join(folder) + "/image.png': " + image.reason + ")")});
  }
  e2e::RunRows(m_root, rows);
}

TEST_F(TextureCompressTest, AReadOnlyFolderSaysWhyItsDescriptionCannotBeConverted) {
  const std::string folder = m_root.Join("UserData/local/art");
  const e2e::ReadOnlyFolder readOnly(folder);
  if (!readOnly.Mounted()) GTEST_SKIP() << "no mount namespace for an unprivileged run";
  const ProcessResult r = m_root.Run({"compresstexture", folder});
  EXPECT_EQ(r.exitCode, 255);
  for (const Expected& e : kTextures) {
    EXPECT_NE(r.out.find("- <NULL> : Unable to rename file '" + folder + "/" + e.name +
                         ".texture.txt' in subst 'local' (Read-only file system)\n"),
              std::string::npos)
        << r.out;
  }
  EXPECT_EQ(e2e::Count(r.out, "\n"), std::size(kTextures) + 1) << r.out;
}

// Nobody will ever write into a fifo the user named as a file to read: it
// is refused at once, by its name, as a folder is, rather than waited on.
TEST_F(TextureCompressTest, AFifoNamedAsAFileToReadIsRefusedAtOnce) {
  // A root of its own: the fixture's images would answer for the fifo's names.
  InstallationRoot root;
  const std::string folder = root.Join("UserData/local/art");
  fs::create_directories(folder);
  for (const char* fifo : {"fifo.png", "piped.texture.txt", "piped.gs"})
    ASSERT_EQ(::mkfifo((folder + "/" + fifo).c_str(), 0600), 0) << fifo;
  ASSERT_TRUE(root.WriteFile("UserData/local/art/image.texture.txt", "Primary=fifo.png\n"));
  ProcessOptions guarded;
  guarded.timeoutMs = 30000;  // only against a hang
  const std::string notRegular = "': it is not a regular file)";
  const ProcessResult texture = root.Run({"compresstexture", folder}, guarded);
  EXPECT_FALSE(texture.timedOut);
  EXPECT_EQ(texture.exitCode, 255);
  EXPECT_EQ(texture.out, "- <NULL> : The texture '" + folder + "/image.texture.txt' cannot be loaded. (cannot open '" +
                             folder + "/fifo.png" + notRegular + "\n- <NULL> : The texture '" + folder +
                             "/piped.texture.txt' cannot be loaded. (cannot open '" + folder + "/piped.texture.txt" +
                             notRegular + "\nOK (2 Errors, 0 Warnings)\n");
  const ProcessResult script = root.Run({"compile", folder + "/piped.gs"}, guarded);
  EXPECT_FALSE(script.timedOut);
  EXPECT_EQ(script.exitCode, 255);
  EXPECT_NE(script.out.find("piped.gs"), std::string::npos) << script.out;
}
