// Image files read into bitmaps: whole TGA and BMP files in their stored
// forms decode, and a file whose pixels are not all there is refused as
// damaged instead of coming out with zeros in place of the missing bytes.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/zun/standard/BitmapFile.h"

namespace {

using Zun::Bitmap;

std::string Fixture(const char* name) {
  std::ifstream in(std::string(KORVEX_TEST_SOURCE_DIR) + "/tests/fixtures/textures/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, size_t at, uint32_t v) {
  Put16(s, at, v & 0xFFFF);
  Put16(s, at + 2, v >> 16);
}

// An 18-byte TGA header: image type, size and bits per pixel.
std::string TgaHeader(uint8_t type, uint32_t width, uint32_t height, uint8_t bits) {
  std::string s(18, '\0');
  s[2] = static_cast<char>(type);
  Put16(s, 12, width);
  Put16(s, 14, height);
  s[16] = static_cast<char>(bits);
  return s;
}

// A 24-bit uncompressed TGA of one grey level.
std::string Tga(uint32_t width, uint32_t height) {
  return TgaHeader(2, width, height, 24) + std::string(size_t{width} * height * 3, '\x40');
}

// A 24-bit run-length TGA of 4 x 4: a repeated run of 8 pixels, then a
// packet of 8 pixels as they are.
std::string RleTga() {
  std::string s = TgaHeader(10, 4, 4, 24);
  s += std::string("\x87\x10\x20\x30", 4);
  s += '\x07';
  for (int i = 0; i < 8; ++i) s += std::string("\x40\x50\x60", 3);
  return s;
}

// A 24-bit BMP with its rows padded to four bytes.
std::string Bmp(uint32_t width, uint32_t height) {
  const uint32_t stride = (width * 3 + 3) / 4 * 4;
  std::string s(54, '\0');
  s[0] = 'B';
  s[1] = 'M';
  Put32(s, 2, 54 + stride * height);
  Put32(s, 10, 54);
  Put32(s, 14, 40);
  Put32(s, 18, width);
  Put32(s, 22, height);
  Put16(s, 26, 1);
  Put16(s, 28, 24);
  return s + std::string(size_t{stride} * height, '\x40');
}

// The start of a JPEG: a Huffman table whose sixteen counts are each
// count, then its codes, as many as the file holds.
std::string JpegWithHuffmanCounts(uint8_t count) {
  std::string s("\xFF\xD8\xFF\xC4", 4);
  const size_t codes = size_t{count} * 16;
  const size_t length = 2 + 17 + codes;
  s += static_cast<char>(length >> 8);
  s += static_cast<char>(length & 0xFF);
  s += '\x00';
  s += std::string(16, static_cast<char>(count));
  s += std::string(codes, '\x01');
  return s + std::string("\xFF\xD9", 2);
}

TEST(BitmapFileTest, WholeImagesDecodeAndCutOnesAreDamaged) {
  const std::string bmp = Bmp(5, 3);  // 15 bytes a row, stored in 16
  std::string bmpOffsetInHeader = bmp;
  Put32(bmpOffsetInHeader, 10, 40);
  std::string topDown = bmp;
  Put32(topDown, 22, static_cast<uint32_t>(-3));
  const struct Case {
    const char* what;
    std::string bytes;
    uint32_t width;  // 0: refused as damaged
  } cases[] = {
      {"TGA", Tga(4, 2), 4},
      {"TGA cut by a byte", Tga(4, 2).substr(0, 18 + 23), 0},
      {"TGA header claiming 3000 x 3000", TgaHeader(2, 3000, 3000, 24), 0},
      {"run-length TGA", RleTga(), 4},
      {"run-length TGA cut inside a raw packet", RleTga().substr(0, RleTga().size() - 1), 0},
      {"run-length TGA cut before a packet", RleTga().substr(0, 18 + 4), 0},
      {"TGA fixture cut short", Fixture("cut.tga"), 0},
      {"BMP", bmp, 5},
      {"BMP without the last row's padding", bmp.substr(0, bmp.size() - 1), 5},
      {"BMP cut inside the last row", bmp.substr(0, bmp.size() - 2), 0},
      {"BMP whose pixels start inside its header", bmpOffsetInHeader, 0},
      {"BMP fixture cut short", Fixture("cut.bmp"), 0},
      {"BMP stored top-down", topDown, 5},
      {"BMP stored top-down, cut inside the last row", topDown.substr(0, topDown.size() - 2), 0},
      {"JPEG", Fixture("small.jpg"), 16},
      {"progressive JPEG", Fixture("progressive.jpg"), 16},
      {"JPEG with a Huffman table of 4080 codes", JpegWithHuffmanCounts(0xFF), 0},
      {"the same behind fill bytes", "\xFF" + JpegWithHuffmanCounts(0xFF), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.bytes.empty());
    Bitmap image;
    Zun::String error;
    const bool decoded = Zun::BitmapFile::Decode(c.bytes.data(), c.bytes.size(), image, error);
    EXPECT_EQ(decoded, c.width != 0) << error.c_str();
    if (decoded) {
      EXPECT_EQ(image.Width(), c.width);
    } else {
      EXPECT_EQ(std::string(error.c_str()).rfind("damaged image data (", 0), 0u) << error.c_str();
      EXPECT_TRUE(image.IsEmpty());
    }
  }
}

TEST(BitmapFileTest, RunLengthPixelsComeOutInOrder) {
  Bitmap image;
  Zun::String error;
  const std::string bytes = RleTga();
  ASSERT_TRUE(Zun::BitmapFile::Decode(bytes.data(), bytes.size(), image, error)) << error.c_str();
  // Stored bottom-up: the repeated run fills the two bottom rows.
  EXPECT_EQ(image.Row(3)[0], Zun::MakeColour(0x30, 0x20, 0x10, 255));
  EXPECT_EQ(image.Row(0)[3], Zun::MakeColour(0x60, 0x50, 0x40, 255));
}

// A BMP's rows run bottom-up, or top-down when its height is negative; the
// picture comes out the same way up either way.
TEST(BitmapFileTest, BmpRowsComeOutTheRightWayUpInBothOrders) {
  for (const bool topDown : {false, true}) {
    SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
    std::string bytes = Bmp(1, 2);
    const std::string top("\x10\x20\x30\0", 4), bottom("\x40\x50\x60\0", 4);  // blue, green, red
    bytes.replace(54, 8, topDown ? top + bottom : bottom + top);
    if (topDown) Put32(bytes, 22, static_cast<uint32_t>(-2));
    Bitmap image;
    Zun::String error;
    ASSERT_TRUE(Zun::BitmapFile::Decode(bytes.data(), bytes.size(), image, error)) << error.c_str();
    ASSERT_EQ(image.Height(), 2u);
    EXPECT_EQ(image.Row(0)[0], Zun::MakeColour(0x30, 0x20, 0x10, 255));
    EXPECT_EQ(image.Row(1)[0], Zun::MakeColour(0x60, 0x50, 0x40, 255));
  }
}

// The reason says what is wrong with the file, never what another format's
// test of the bytes left behind.
TEST(BitmapFileTest, ADamagedImageIsRefusedWithItsOwnReason) {
  std::string tga = Tga(4, 2);
  tga[0] = static_cast<char>(200);
  tga.resize(18 + 50);
  const std::string jpeg = Fixture("small.jpg");
  const struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"TGA cut inside its identification field", tga, "the identification field runs past the end of the file"},
      {"JPEG cut in half", jpeg.substr(0, jpeg.size() / 2), "the file is cut short"},
      {"JPEG cut inside its scan", jpeg.substr(0, jpeg.size() * 3 / 4), "the file is cut short"},
      // The first AC scan of a progressive JPEG comes before the table it
      // uses: the decoder would read a table never filled.
      {"JPEG whose scan uses a table defined after it", Fixture("late-huffman-table.jpg"),
       "a scan uses a Huffman table that was never defined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.bytes.empty());
    Bitmap image;
    Zun::String error;
    EXPECT_FALSE(Zun::BitmapFile::Decode(c.bytes.data(), c.bytes.size(), image, error));
    EXPECT_EQ(std::string(error.c_str()), std::string("damaged image data (") + c.reason + ")");
  }
}

// A TGA stores its pixels left to right, or right to left when bit 4 of its
// descriptor is set; the picture comes out the same way round either way.
TEST(BitmapFileTest, TgaRowsComeOutTheRightWayRoundInBothOrders) {
  for (const bool rightToLeft : {false, true}) {
    SCOPED_TRACE(rightToLeft ? "right to left" : "left to right");
    std::string bytes = TgaHeader(2, 3, 1, 24);
    const std::string left("\x10\x20\x30", 3), middle("\x40\x50\x60", 3), right("\x70\x80\x90", 3);
    bytes += rightToLeft ? right + middle + left : left + middle + right;
    if (rightToLeft) bytes[17] = 0x10;
    Bitmap image;
    Zun::String error;
    ASSERT_TRUE(Zun::BitmapFile::Decode(bytes.data(), bytes.size(), image, error)) << error.c_str();
    ASSERT_EQ(image.Width(), 3u);
    EXPECT_EQ(image.Row(0)[0], Zun::MakeColour(0x30, 0x20, 0x10, 255));
    EXPECT_EQ(image.Row(0)[1], Zun::MakeColour(0x60, 0x50, 0x40, 255));
    EXPECT_EQ(image.Row(0)[2], Zun::MakeColour(0x90, 0x80, 0x70, 255));
  }
}

}  // namespace
