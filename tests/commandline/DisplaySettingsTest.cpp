// The display settings file in each of its versions, byte for byte, and the
// simulator options a record gives.

#include "commandline/DisplaySettings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/testkit/TempFolder.h"

namespace {

// Lays each word out lowest byte first whatever the host's byte order, so 3 becomes 03 00 00 00.
std::string Words(std::initializer_list<uint32_t> words) {
  std::string out;
  for (const uint32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((w >> (8 * i)) & 0xFF));
  return out;
}
// Copies the bit pattern instead of converting the value: 1.5f gives 0x3FC00000, not 1.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Opens every file built here except the version-0 ones. It takes 16 bytes, and the version word
// follows it.
const std::string kMagic = Words({0x2B746B3E, 0x0A80C2BE, 0x168401F7, 0x01D1EE3C});

// Every field away from its default.
DisplaySettings Custom() {
  DisplaySettings s;
  s.width = 1920;
  s.colourBits = 16;
  s.verticalSyncMode = 2;
  s.refreshRateChoice = 3;
  s.stencilEnabled = 0;
  s.renderer = 0;
  s.noHardwareTransform = 1;
  s.groundPolygonOffset = 1;
  s.reserved = 9;
  s.offsetVerticesEnabled = 1;
  // 0.25 is exact in binary and so a tie at one decimal; the options test expects it printed as
  // 0.2.
  s.vertexOffset = 0.25f;
  s.height = 1080;
  s.fullScreen = 0;
  s.physicalScreenRatio = 1.5f;
  s.multisample = 8;
  return s;
}

// The fields in file order, 15 words or 60 bytes. Multisample comes last, so cutting the text at
// 56 bytes drops just that field.
std::string CustomFieldWords() {
  return Words({1920, 16, 2, 3, 0, 0, 1, 1, 9, 1, Bits(0.25f), 1080, 0, Bits(1.5f), 8});
}

// Compares field by field through Words, so padding in the struct plays no part and the floats
// must agree bit for bit.
bool Same(const DisplaySettings& a, const DisplaySettings& b) {
  return Words({a.width, a.colourBits, a.verticalSyncMode, a.refreshRateChoice, a.stencilEnabled, a.renderer,
                a.noHardwareTransform, a.groundPolygonOffset, a.reserved, a.offsetVerticesEnabled,
                Bits(a.vertexOffset), a.height, a.fullScreen, Bits(a.physicalScreenRatio), a.multisample}) ==
         Words({b.width, b.colourBits, b.verticalSyncMode, b.refreshRateChoice, b.stencilEnabled, b.renderer,
                b.noHardwareTransform, b.groundPolygonOffset, b.reserved, b.offsetVerticesEnabled,
                Bits(b.vertexOffset), b.height, b.fullScreen, Bits(b.physicalScreenRatio), b.multisample});
}

class DisplaySettingsTest : public ::testing::Test {
 protected:
  Zun::FilePath Folder() const { return Zun::FilePath(temp.Path().c_str()); }
  ZunTest::ScopedTempFolder temp;
};

TEST_F(DisplaySettingsTest, DefaultsAreTheDocumentedOnes) {
  // Starting from Custom shows up a field that InitDisplaySettings leaves alone: a width not reset
  // would print as 1920.
  DisplaySettings s = Custom();
  InitDisplaySettings(s);
  EXPECT_EQ(BuildSimulatorOptions(s),
            " -Width=1024 -Height=768 -ColorBits=32 -fullscreen -multiSample=4 -Render=OpenGL -Frequency=60");
}

TEST_F(DisplaySettingsTest, CurrentVersionRoundTripsByteForByte) {
  // A file of the user's under a name a save could once take stays.
  ASSERT_TRUE(temp.WriteFile("Korvex.cfg.tmp", "mine"));
  ASSERT_TRUE(WriteDisplaySettings(Folder(), Custom()));
  EXPECT_EQ(temp.ReadFile("Korvex.cfg"), kMagic + Words({3}) + CustomFieldWords());
  EXPECT_EQ(temp.ReadFile("Korvex.cfg.tmp"), "mine");
  // The whole folder is compared, so a work file left behind by the save would fail here.
  EXPECT_EQ(temp.Names(), (std::vector<std::string>{"Korvex.cfg", "Korvex.cfg.tmp"}));
  DisplaySettings read;
  ASSERT_TRUE(ReadDisplaySettings(Folder(), read));
  EXPECT_TRUE(Same(read, Custom()));
}

// The expected record is compared even where the result is false, which pins down what a failed
// read leaves behind.
struct OldFile {
  const char* what;
  std::string bytes;
  bool result;
  DisplaySettings expected;
};

TEST_F(DisplaySettingsTest, OlderAndNewerVersions) {
  DisplaySettings version0 = Custom();
  version0.multisample = DisplaySettings().multisample;  // not in the file: kept
  DisplaySettings forced = Custom();
  // The file says 8, yet versions 1 and 2 are expected to come out as 4.
  forced.multisample = 4;
  const std::string fields = CustomFieldWords();
  // Eight words of 4 bytes, width to groundPolygonOffset. The version-1 row puts its extra word,
  // 77, between these and reserved.
  const std::string first8 = fields.substr(0, 32);
  // The cut rows end on whole words, 40 bytes being ten complete fields, and still nothing may
  // reach the record. A version-4 file also leaves the defaults but answers true, so the result
  // alone doesn't tell that settings were read.
  const std::vector<OldFile> files = {
      {"version 0: no magic, no version, no multisample", fields.substr(0, 56), true, version0},
      {"version 1: a further word after field 7", kMagic + Words({1}) + first8 + Words({77}) + fields.substr(32), true,
       forced},
      {"version 2: multisample read and set to 4", kMagic + Words({2}) + fields, true, forced},
      {"version 4: nothing read, still true", kMagic + Words({4}) + fields, true, DisplaySettings()},
      {"cut short: nothing taken", kMagic + Words({3}) + fields.substr(0, 40), false, DisplaySettings()},
      {"a version-0 file cut short", fields.substr(0, 20), false, DisplaySettings()},
  };
  for (const OldFile& f : files) {
    ASSERT_TRUE(temp.WriteFile("Korvex.cfg", f.bytes));
    // A new record for each file, so that values read in an earlier round can't pass for this
    // one's.
    DisplaySettings read;
    EXPECT_EQ(ReadDisplaySettings(Folder(), read), f.result) << f.what;
    EXPECT_TRUE(Same(read, f.expected)) << f.what;
  }
}

TEST_F(DisplaySettingsTest, MissingFileLeavesTheRecord) {
  DisplaySettings read = Custom();
  EXPECT_FALSE(ReadDisplaySettings(Folder(), read));
  EXPECT_TRUE(Same(read, Custom()));
  // Saving doesn't create the folder it is given; a missing one makes it fail.
  EXPECT_FALSE(WriteDisplaySettings(Zun::FilePath(temp.Join("no/such/folder").c_str()), Custom()));
}

TEST_F(DisplaySettingsTest, OptionsInTheirOrder) {
  struct Row {
    const char* what;
    void (*change)(DisplaySettings&);
    const char* options;
  };
  // Each row changes a default record. Refresh choices 3 and 6 give 75 and 100 Hz and the default
  // gives 60, while 7 gives no option. Vsync 1 prints bare, 2 prints with its number, and 3 prints
  // nothing.
  const std::vector<Row> rows = {
      {"every option", [](DisplaySettings& s) { s = Custom(); },
       " -Width=1920 -Height=1080 -ColorBits=16 -windowed -PhysicalScreenRatio=1.500000 -multiSample=8"
       " -Render=DirectX9 -DisableStencil -nohwtnl -groundpolyoffset -Vsync=2 -Frequency=75 -offsetvertices=0.2"},
      {"vsync 3 and refresh 7 add nothing", [](DisplaySettings& s) { s.verticalSyncMode = 3; s.refreshRateChoice = 7; },
       " -Width=1024 -Height=768 -ColorBits=32 -fullscreen -multiSample=4 -Render=OpenGL"},
      {"vsync 1, 100 Hz, no multisample, tiny ratio",
       [](DisplaySettings& s) {
         s.verticalSyncMode = 1;
         s.refreshRateChoice = 6;
         s.multisample = 0;
         // A ratio this close to zero adds no option, whereas the 1.5 of Custom does.
         s.physicalScreenRatio = -0.005f;
       },
       " -Width=1024 -Height=768 -ColorBits=32 -fullscreen -Render=OpenGL -Vsync -Frequency=100"},
  };
  for (const Row& row : rows) {
    DisplaySettings s;
    row.change(s);
    EXPECT_EQ(BuildSimulatorOptions(s), row.options) << row.what;
  }
}

}  // namespace
