/*
 * Tests the binary building blocks of mesh files: padded strings, size fields filled in later,
 * face neighbour records and float runs. Writing goes through a real file in a temporary folder,
 * whose bytes Written returns for comparison with a golden file or a literal. Reading runs over a
 * MemoryFile holding such bytes. The tests hold the readers to one rule: a read that cannot be
 * completed is refused as a whole, leaving the position and the output as they were.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/zun/render3d/MeshFileSupport.h"
#include "platform/zun/standard/Alloc.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/MemoryFile.h"
#include "platform/zun/testkit/TempFolder.h"
#include "tests/support/Fixture.h"

namespace {

using Zun::GeometryChunk;
using Zun::MemoryFile;
using Zun::MeshFileSupport;

// The order is that of the golden file. A record is a 4-byte count, then the text with its NUL,
// padded to a multiple of 4. Lengths 0, 1, 3, 4 and 21 thus take 8, 8, 8, 12 and 28 bytes, 64 in
// all.
const char* const kStrings[] = {"", "a", "abc", "abcd", "Hull Plate.m.tbumptex"};

class MeshFileSupportTest : public ::testing::Test {
 protected:
  // Runs write on a new file and returns the bytes it left.
  template <typename Write>
  std::string Written(Write write) {
    Zun::File file;
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed open is recorded
    // and write still runs.
    EXPECT_TRUE(file.Open(Zun::File::Path(temp.Join("out.bin").c_str()), Zun::File::kCreate));
    write(file);
    // The file is closed before it is read back, so that buffered bytes have reached it.
    EXPECT_TRUE(file.Close());
    return temp.ReadFile("out.bin");
  }
  ZunTest::ScopedTempFolder temp;
};

TEST_F(MeshFileSupportTest, PaddedStringsMatchTheGoldenFileBothWays) {
  const std::string golden = ReadFixture("zun/padded-strings.bin");
  ASSERT_EQ(golden.size(), 64u);
  EXPECT_EQ(Written([](Zun::File& f) {
              for (const char* s : kStrings) ASSERT_TRUE(MeshFileSupport::WritePaddedString(f, s));
            }),
            golden);
  MemoryFile m;
  m.Assign(golden.data(), golden.size());
  for (const char* s : kStrings) {
    Zun::String text;
    ASSERT_TRUE(MeshFileSupport::ReadPaddedString(m, text)) << s;
    EXPECT_STREQ(text.c_str(), s);
  }
  EXPECT_EQ(m.Remaining(), 0u);
  m.SetPosition(0);
  Zun::PString interned;
  ASSERT_TRUE(MeshFileSupport::ReadPaddedString(m, interned));
  EXPECT_TRUE(interned.IsEmpty());
  ASSERT_TRUE(MeshFileSupport::ReadPaddedString(m, interned));
  EXPECT_EQ(interned, Zun::PString("a"));
  // The first four records take 8 + 8 + 8 + 12 = 36 bytes, so the fifth starts here.
  m.SetPosition(36);
  // This overload returns a new buffer that the caller must free with Alloc::Delete, or null on
  // failure.
  char* copy = MeshFileSupport::ReadPaddedString(m);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "Hull Plate.m.tbumptex");
  Zun::Alloc::Delete(copy);
}

TEST_F(MeshFileSupportTest, ReadingAcceptsUnpaddedTextButNotRunsPastTheEnd) {
  // Lengths are given explicitly because the bytes contain NULs. The count and the text are
  // separate literals because a hex escape would otherwise swallow the following a, b and c as
  // digits.
  struct Case {
    std::string bytes;
    bool ok;
    const char* text;
  } cases[] = {
      {std::string("\x03\x00\x00\x00" "abc", 7), true, "abc"},         // no NUL: all n bytes
      {std::string("\x06\x00\x00\x00" "ab\0cd\0", 10), true, "ab"},    // up to the first NUL
      {std::string("\x00\x00\x00\x00", 4), true, ""},
      {std::string("\x08\x00\x00\x00" "abcd", 8), false, "kept"},      // n beyond the image
      {std::string("\x04\x00\x00", 3), false, "kept"},                 // n itself cut short
  };
  for (const Case& c : cases) {
    MemoryFile m;
    m.Assign(c.bytes.data(), c.bytes.size());
    Zun::String text("kept");
    EXPECT_EQ(MeshFileSupport::ReadPaddedString(m, text), c.ok) << c.bytes.size();
    EXPECT_STREQ(text.c_str(), c.text);
    // A successful read moves past all n bytes even if a NUL ended the text early: the second case
    // stops at 10, not at 7. A refused read moves nothing.
    EXPECT_EQ(m.Position(), c.ok ? c.bytes.size() : 0u);
    m.SetPosition(0);
    char* copy = MeshFileSupport::ReadPaddedString(m);
    EXPECT_EQ(copy != nullptr, c.ok);
    // copy is null in the refused cases, so Delete is called with null here too.
    Zun::Alloc::Delete(copy);
  }
}

TEST_F(MeshFileSupportTest, OverlongTextIsNotWritten) {
  const std::string longest(MeshFileSupport::kMaxPaddedText, 'x');
  const std::string bytes = Written([&](Zun::File& f) {
    EXPECT_TRUE(MeshFileSupport::WritePaddedString(f, longest.c_str()));
    EXPECT_FALSE(MeshFileSupport::WritePaddedString(f, (longest + "x").c_str()));
  });
  // Only the longest text is in the file; the refused one, a single character longer, left not
  // even its count.
  ASSERT_EQ(bytes.size(), 4u + MeshFileSupport::kMaxPaddedBytes);
  MemoryFile m;
  m.Assign(bytes.data(), bytes.size());
  Zun::String back;
  ASSERT_TRUE(MeshFileSupport::ReadPaddedString(m, back));
  EXPECT_EQ(back.Length(), longest.size());

  // The bytes are little-endian, 0x00010004. As the text is complete, the refusal comes from the
  // limit on n and not from the end of the image.
  std::string beyond("\x04\x00\x01\x00", 4);  // n = 65540, with all its bytes there
  beyond += std::string(65540, 'x');
  m.Assign(beyond.data(), beyond.size());
  EXPECT_FALSE(MeshFileSupport::ReadPaddedString(m, back));
  EXPECT_EQ(m.Position(), 0u);
}

TEST_F(MeshFileSupportTest, NestedSizeMarksCountTheBytesAfterThem) {
  const std::string bytes = Written([](Zun::File& f) {
    f.Write("ZURF", 4);
    // A mark reserves a 4-byte size field. The outer field lies at 4 to 7 and the inner at 12 to
    // 15, so with the end at 20 the sizes are 20 - 8 = 12 and 20 - 16 = 4. The outer size includes
    // the inner tag and field.
    const int64_t outer = MeshFileSupport::MarkSizePos(f);
    f.Write("INFO", 4);
    const int64_t inner = MeshFileSupport::MarkSizePos(f);
    f.Write(uint32_t{100});
    EXPECT_TRUE(MeshFileSupport::WriteSizeAtMark(f, inner));
    EXPECT_TRUE(MeshFileSupport::WriteSizeAtMark(f, outer));
    // Filling in a size returns to the end of the file, so later writes append instead of
    // overwriting.
    EXPECT_EQ(f.Tell(), 20);
    EXPECT_FALSE(MeshFileSupport::WriteSizeAtMark(f, -1));
    EXPECT_FALSE(MeshFileSupport::WriteSizeAtMark(f, 30));  // beyond the end
  });
  EXPECT_EQ(bytes, std::string("ZURF\x0C\x00\x00\x00INFO\x04\x00\x00\x00\x64\x00\x00\x00", 20));
}

TEST_F(MeshFileSupportTest, FaceNeighbourRecordsMatchTheGoldenFileBothWays) {
  const GeometryChunk::FaceNeighbors faces[2] = {
      {{GeometryChunk::MakeNeighbour(0, 1), GeometryChunk::kNoNeighbour, GeometryChunk::MakeNeighbour(2, 5)}},
      {{GeometryChunk::MakeNeighbour(0, 0), GeometryChunk::kNoNeighbour, GeometryChunk::kNoNeighbour}}};
  const std::string golden = ReadFixture("zun/face-neighbours.bin");
  EXPECT_EQ(Written([&](Zun::File& f) { EXPECT_TRUE(MeshFileSupport::WriteFaceNeighbors(f, faces, 2)); }), golden);
  MemoryFile m;
  m.Assign(golden.data(), golden.size());
  GeometryChunk::FaceNeighbors back[2] = {};
  // back has room for two records only, so the refusal must come before anything is stored.
  EXPECT_FALSE(MeshFileSupport::ReadFaceNeighbors(m, back, 3));  // one more than there is: nothing read
  EXPECT_EQ(m.Position(), 0u);
  ASSERT_TRUE(MeshFileSupport::ReadFaceNeighbors(m, back, 2));
  EXPECT_EQ(std::memcmp(back, faces, sizeof faces), 0);
  EXPECT_EQ(GeometryChunk::NeighbourChunk(back[0].neighbour[2]), 2u);
  EXPECT_EQ(GeometryChunk::NeighbourTriangle(back[0].neighbour[2]), 5u);
}

TEST_F(MeshFileSupportTest, FloatRunsAreAllOrNothing) {
  // These values are exact in binary, so they can be compared with EXPECT_EQ and have fixed bytes:
  // 1.0 is 0x3F800000, stored lowest byte first.
  const float values[3] = {1.0f, -2.5f, 0.125f};
  const std::string bytes = Written([&](Zun::File& f) { EXPECT_TRUE(MeshFileSupport::WriteFloats(f, values, 3)); });
  EXPECT_EQ(bytes, std::string("\x00\x00\x80\x3F\x00\x00\x20\xC0\x00\x00\x00\x3E", 12));
  MemoryFile m;
  m.Assign(bytes.data(), bytes.size());
  float back[4] = {9, 9, 9, 9};
  // Four floats need 16 bytes and 12 are there. The three that would fit are not delivered, and
  // the next read still starts at the first.
  EXPECT_FALSE(MeshFileSupport::ReadFloats(m, back, 4));
  EXPECT_EQ(back[0], 9.0f);
  ASSERT_TRUE(MeshFileSupport::ReadFloats(m, back, 3));
  EXPECT_EQ(back[1], -2.5f);
}

}  // namespace
