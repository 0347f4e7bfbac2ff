/*
 * Checks reading typed values from a byte image held in memory, and writing them through a file.
 * One 13-byte image serves the reading tests, so the expected positions and sizes all derive from
 * it. A read either succeeds and advances, or fails and changes neither target nor position, while
 * explicit moves are clamped instead of failing.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/zun/standard/File.h"
#include "platform/zun/standard/MemoryFile.h"
#include "platform/zun/testkit/TempFolder.h"

namespace {

using Zun::MemoryFile;

// Laid out as a uint32, an int32, a float and one byte: 4 + 4 + 4 + 1 = 13, with the lowest byte
// of each value first.
const uint8_t kImage[] = {0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x3F, 0xAB};

TEST(MemoryFileTest, ValuesReadLittleEndianWhateverTheirWidth) {
  MemoryFile m;
  m.Assign(kImage, sizeof kImage, "mesh.im");
  uint32_t u = 0;
  int32_t i = 0;
  float f = 0;
  uint8_t b = 0;
  ASSERT_TRUE(m.Read(u));
  ASSERT_TRUE(m.Read(i));
  ASSERT_TRUE(m.Read(f));
  ASSERT_TRUE(m.Read(b));
  EXPECT_EQ(u, 0x12345678u);
  EXPECT_EQ(i, -2);
  EXPECT_EQ(f, 1.0f);
  EXPECT_EQ(b, 0xAB);
  EXPECT_EQ(m.Remaining(), 0u);
  EXPECT_STREQ(m.Name(), "mesh.im");
}

TEST(MemoryFileTest, ShortReadsLeaveTargetAndPositionAlone) {
  MemoryFile m;
  m.Assign(kImage, sizeof kImage);
  // From 11, only 0x3F and 0xAB remain: too few for four bytes, but enough for the uint16 read
  // below, which gives 0xAB3F.
  m.SetPosition(11);
  uint32_t u = 7;
  float f = 2.5f;
  uint16_t h = 0;
  EXPECT_FALSE(m.Read(u));
  EXPECT_FALSE(m.Read(f));
  EXPECT_EQ(u, 7u);
  EXPECT_EQ(f, 2.5f);
  EXPECT_EQ(m.Position(), 11u);
  uint8_t block[4] = {1, 2, 3, 4};
  EXPECT_FALSE(m.Read(block, 3));  // two bytes remain: nothing is copied
  EXPECT_EQ(block[0], 1);
  EXPECT_EQ(m.Position(), 11u);
  EXPECT_FALSE(m.Skip(3));
  EXPECT_TRUE(m.Read(h));
  EXPECT_EQ(h, 0xAB3F);
  // The position is now 13, and 13 + SIZE_MAX wraps to 12, so a bounds check by plain addition
  // would let this through.
  EXPECT_FALSE(m.Read(block, SIZE_MAX));
}

TEST(MemoryFileTest, PositionMovesAreClampedToTheImage) {
  MemoryFile m;
  m.Assign(kImage, sizeof kImage);
  m.SetPosition(1000);
  EXPECT_EQ(m.Position(), sizeof kImage);
  m.Move(-4);
  EXPECT_EQ(m.Position(), sizeof kImage - 4);
  m.Move(-100);
  EXPECT_EQ(m.Position(), 0u);
  // INT64_MIN has no positive counterpart, so clamping must work without negating the offset.
  m.Move(INT64_MIN);
  EXPECT_EQ(m.Position(), 0u);
  m.Move(INT64_MAX);
  EXPECT_EQ(m.Position(), sizeof kImage);
}

TEST(MemoryFileTest, OpensTheRestOfAnOpenFileAndKeepsItsPath) {
  ZunTest::ScopedTempFolder temp;
  ASSERT_TRUE(temp.WriteFile("Meshes/Body.im", std::string(reinterpret_cast<const char*>(kImage), sizeof kImage)));
  Zun::File file;
  // The case differs from the name written above, so opening depends on a lookup that ignores
  // case.
  const std::string path = temp.Join("meshes/body.im");
  ASSERT_TRUE(file.Open(Zun::File::Path(path.c_str()), Zun::File::kRead));
  // Only what follows the file position is loaded: 13 - 4 = 9 bytes, starting with 0xFE.
  file.Seek(4, 0);
  MemoryFile m(file);
  EXPECT_EQ(m.Size(), sizeof kImage - 4);
  EXPECT_EQ(m.Data()[0], 0xFE);
  EXPECT_STREQ(m.Name(), path.c_str());
  m.Close();
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_STREQ(m.Name(), "");

  Zun::File closed;
  EXPECT_FALSE(m.Open(closed));
  EXPECT_TRUE(m.IsEmpty());
}

TEST(MemoryFileTest, FileWritesValuesLittleEndian) {
  ZunTest::ScopedTempFolder temp;
  Zun::File file;
  ASSERT_TRUE(file.Open(Zun::File::Path(temp.Join("v.bin").c_str()), Zun::File::kCreate));
  EXPECT_TRUE(file.Write(uint32_t{0x12345678}));
  EXPECT_TRUE(file.Write(1.0f));
  ASSERT_TRUE(file.Close());
  // The explicit length 8 is needed because the text holds zero bytes, which would otherwise end
  // it after four.
  EXPECT_EQ(temp.ReadFile("v.bin"), std::string("\x78\x56\x34\x12\x00\x00\x80\x3F", 8));
}

}  // namespace
